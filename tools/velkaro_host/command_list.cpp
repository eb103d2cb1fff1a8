/*
 * Opens the driver, walks its tuning spaces once and prints the resulting table as text or JSON.
 * Both forms are built from the same ChannelTable, so their numbers agree, and these are the
 * SPACE/CHANNEL positions that the stream command looks up.
 */
#include <cstdio>
#include <nlohmann/json.hpp>

#include "channels.h"
#include "commands.h"

namespace host {

CLI::App* DescribeList(CLI::App& tool, ListOptions& options) {
  CLI::App* list = AddCommand(tool, "list", "the tuner, its tuning spaces and their channels");
  AddLibrary(*list, options.library);
  AddJson(*list, options.json, "the list");
  list->footer(
      "Lists the tuner name and every tuning space with its channels, numbered\n"
      "SPACE/CHANNEL as hosts number them; stream and zap take these numbers.");
  return list;
}

int RunList(const ListOptions& options, LineTap* tap) {
  int code = kExitOk;
  auto library = OpenDriver(options.library, tap, &code);
  // OpenDriver has already printed the reason and set the code.
  if (!library) return code;
  const ChannelTable table = EnumerateChannels(library->driver());

  // JSON mode returns before the text is printed, so standard output holds a single document. An
  // empty space gets an empty array.
  if (options.json) {
    nlohmann::json spaces = nlohmann::json::array();
    for (const auto& space : table.spaces) {
      nlohmann::json channels = nlohmann::json::array();
      for (const auto& c : space.channels)
        channels.push_back({{"index", c.channel}, {"name", c.name}});
      spaces.push_back({{"index", space.index}, {"name", space.name}, {"channels", channels}});
    }
    const nlohmann::json out = {{"tuner", table.tuner_name}, {"spaces", spaces}};
    std::printf("%s\n", out.dump(2).c_str());
    return kExitOk;
  }

  // The header line comes before the spaces, so the channels are counted in a pass of their own:
  // spaces of 9 and 12 channels give 21.
  std::size_t total = 0;
  for (const auto& space : table.spaces) total += space.channels.size();
  std::printf("Tuner: %s, %zu tuning spaces, %zu channels\n", table.tuner_name.c_str(),
              table.spaces.size(), total);
  for (const auto& space : table.spaces) {
    std::printf("Space %u: %s (%zu channel%s)\n", space.index, space.name.c_str(),
                space.channels.size(), space.channels.size() == 1 ? "" : "s");
    for (const auto& c : space.channels) {
      // The channel number is padded to four places on the right to line up the names within a
      // space.
      std::printf("  %u/%-4u %s\n", c.space, c.channel, c.name.c_str());
    }
  }
  return kExitOk;
}

}  // namespace host
