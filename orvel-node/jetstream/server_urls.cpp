#include "orvel-node/jetstream/server_urls.h"

namespace orvel::node::jetstream {

std::vector<std::string> SplitServerUrls(std::string_view urls) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= urls.size()) {
    std::size_t comma = urls.find(',', start);
    std::string_view one = urls.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
    while (!one.empty() && one.back() == ' ') one.remove_suffix(1);
    if (!one.empty()) out.emplace_back(one);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

natsStatus SetServerUrls(natsOptions* options, std::string_view urls) {
  std::vector<std::string> list = SplitServerUrls(urls);
  if (list.size() <= 1) return natsOptions_SetURL(options, list.empty() ? "" : list[0].c_str());
  std::vector<const char*> servers;
  for (const auto& url : list) servers.push_back(url.c_str());
  return natsOptions_SetServers(options, servers.data(), static_cast<int>(servers.size()));
}

}  // namespace orvel::node::jetstream
