#include "agent/agent.hpp"

#include "base/files.hpp"

namespace zarnik::agent {

std::pair<std::shared_ptr<Agent>, Error> newAgent(const std::string& dir,
                                                  boost::asio::any_io_executor ex) {
  auto a = std::make_shared<Agent>(store(dir), std::move(ex));
  a->lang_ = a->store_.loadLang();
  auto loaded = a->store_.loadConfig();
  if (loaded.err && !base::is(loaded.err, errNoToken)) return {nullptr, loaded.err};
  a->config_ = {loaded.server, loaded.token};
  std::vector<Tunnel> defs;
  if (Error err = a->store_.loadTunnels(defs)) return {nullptr, err};
  for (auto& def : defs) a->runners_.push_back(std::make_unique<runner>(runner{std::move(def)}));
  return {a, {}};
}

std::string Agent::Lang() {
  std::lock_guard lock(mu_);
  return lang_;
}

Error Agent::setLang(const std::string& code) {
  if (!supportedLang(code)) return Error::make("bunday til yo'q");
  std::lock_guard lock(mu_);
  lang_ = code;
  return store_.saveLang(code);
}

void Agent::StopAll() {}

void Agent::Close() {
  StopAll();
  base::removeFile(store_.path("app.json"));  // a marker already gone is fine
}

}  // namespace zarnik::agent
