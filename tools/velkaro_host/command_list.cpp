#include <cstdio>
#include <nlohmann/json.hpp>

#include "args.h"
#include "channels.h"
#include "commands.h"

namespace host {

int RunList(const std::vector<std::string>& words, LineTap* tap) {
  std::string error;
  const auto args = Args::Parse(words, {}, {"json"}, &error);
  if (!args) return UsageError(error);
  if (args->positional().size() != 1) return UsageError("list needs the library path");

  int code = kExitOk;
  auto library = OpenDriver(args->positional()[0], tap, &code);
  if (!library) return code;
  const ChannelTable table = EnumerateChannels(library->driver());

  if (args->Has("json")) {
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

  std::size_t total = 0;
  for (const auto& space : table.spaces) total += space.channels.size();
  std::printf("Tuner: %s, %zu tuning spaces, %zu channels\n", table.tuner_name.c_str(),
              table.spaces.size(), total);
  for (const auto& space : table.spaces) {
    std::printf("Space %u: %s (%zu channel%s)\n", space.index, space.name.c_str(),
                space.channels.size(), space.channels.size() == 1 ? "" : "s");
    for (const auto& c : space.channels) {
      std::printf("  %u/%-4u %s\n", c.space, c.channel, c.name.c_str());
    }
  }
  return kExitOk;
}

}  // namespace host
