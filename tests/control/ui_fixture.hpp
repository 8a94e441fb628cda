/*
 * Builds an agent and a UI on a temporary directory and turns a method, target and body into an
 * Answer. A test must call start() before call(), which runs the handler on the fixture's context
 * and parses JSON answers.
 */
#pragma once

// Calls the control API as the page does, without a connection.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>

#include "control/ui.hpp"
#include "base/io_thread.hpp"
#include "base/json.hpp"
#include "temp_dir.hpp"

namespace zarnik::control {

namespace http = base::http;
namespace bj = boost::json;

struct Answer {
  int status = 0;
  std::string body;
  std::string cacheControl;
  // Stays null unless the answer is application/json and parses.
  bj::value json;
  http::bh::fields headers;
};

class UITest : public ::testing::Test {
 protected:
  void start(control::System sys = {}) {
    auto a = agent::newAgent(dir_.path(), io_.context().get_executor()).value();
    agent_ = a;
    ui_ = control::newUi(agent_, std::move(sys));
  }

  Answer call(const std::string& method, const std::string& target, std::string body = "") {
    http::Request req;
    req.msg.method_string(method);
    req.msg.target(target);
    req.msg.body() = std::move(body);
    // The handler gets the path without its query; with no '?' find returns npos and the whole
    // target is taken.
    req.path = target.substr(0, target.find('?'));
    const http::Response res = base::runOn(io_.context(), ui_->serveHttp(req));
    Answer a{static_cast<int>(res.status), std::get<std::string>(res.body),
             std::string(res.headers[http::bh::field::cache_control]), nullptr, res.headers};
    if (res.headers[http::bh::field::content_type] == "application/json") {
      auto json = base::parseJSON(a.body);
      EXPECT_TRUE(json) << a.body;
      if (json) a.json = std::move(*json);
    }
    return a;
  }

  std::string error(const Answer& a) {
    EXPECT_EQ(a.status, 400) << a.body;
    return a.json.is_object() ? std::string(a.json.at("error").as_string()) : "";
  }

  // Members are destroyed in reverse, so the UI and agent go before the context and directory they
  // use.
  testing::TempDir dir_;
  base::IoThread io_;
  std::shared_ptr<agent::Agent> agent_;
  std::shared_ptr<UI> ui_;
};

}  // namespace zarnik::control
