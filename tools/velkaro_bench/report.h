#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "velkaro_bench/stats.h"

namespace bench {

struct Row {
  std::string figure;
  std::string value;   // median, or the one value
  std::string spread;  // min-max, or p99/max for latencies
  std::string ratio;   // to the baseline of the same run, where there is one
  std::string target;
  std::string verdict;  // "met", "missed" or empty
};

class Report {
 public:
  void Add(Row row) { rows_.push_back(std::move(row)); }
  void Section(const std::string& title) {
    rows_.push_back({"**" + title + "**", "", "", "", "", ""});
  }
  void Append(const Report& other) {
    rows_.insert(rows_.end(), other.rows_.begin(), other.rows_.end());
  }
  // A Markdown table, ready for the README.
  void Print(std::ostream& out) const;

 private:
  std::vector<Row> rows_;
};

std::string Fixed(double value, int decimals);
std::string Range(const Summary& s, int decimals);
std::string Verdict(bool met);

}  // namespace bench
