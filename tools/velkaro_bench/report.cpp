/*
 * Formats figures as fixed-point text and prints the collected rows as a Markdown table, in the
 * order they were added.
 */
#include "velkaro_bench/report.h"

#include <cmath>
#include <cstdio>

namespace bench {

std::string Fixed(double value, int decimals) {
  // Keeps a figure that could not be computed readable in the table; otherwise Fixed(3.14159, 2)
  // gives 3.14.
  if (std::isnan(value)) return "n/a";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Range(const Summary& s, int decimals) {
  return Fixed(s.min, decimals) + " – " + Fixed(s.max, decimals);
}

std::string Verdict(bool met) { return met ? "met" : "missed"; }

void Report::Print(std::ostream& out) const {
  out << "| Figure | Median | Spread | Ratio to raw libcurl | Target | |\n"
      << "|---|---|---|---|---|---|\n";
  for (const Row& row : rows_) {
    out << "| " << row.figure << " | " << row.value << " | " << row.spread << " | " << row.ratio
        << " | " << row.target << " | " << row.verdict << " |\n";
  }
}

}  // namespace bench
