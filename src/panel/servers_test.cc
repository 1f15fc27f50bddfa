// The page bridge and the automation endpoint over real loopback connections.
#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "common/boot_log.h"
#include "panel/api_test_fixture.h"
#include "panel/e2e_server.h"
#include "panel/http_support.h"
#include "panel/loopback_test_support.h"
#include "panel/page_server.h"

namespace zorvane::panel {
namespace {

using zorvane::testing::LoopbackConnection;
using zorvane::testing::status_of;

constexpr const char* kToken = "t0ken";

class PageServerTest : public ApiTest {
 protected:
  PageServerTest() : server(PageServerSettings{"0", kToken}, api, resources.file("panel.html")) {
    resources.write("panel.html", "<!doctype html><title>Zorvane</title>");
    std::string error;
    if (!server.start(&error)) ADD_FAILURE() << error;
  }

  httplib::Result post(const std::string& operation, const std::string& body,
                       httplib::Headers headers = {{kTokenHeader, kToken}}) {
    httplib::Client client("127.0.0.1", server.port());
    return client.Post(("/api/" + operation).c_str(), headers, body, "application/json");
  }

  PageServer server;
};

TEST_F(PageServerTest, ServesThePageAndTheUrlCarriesTheToken) {
  EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(server.port()) + "/#token=t0ken");
  httplib::Client client("127.0.0.1", server.port());
  const auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<!doctype html><title>Zorvane</title>");
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(client.Get("/other")->status, 404);
}

TEST_F(PageServerTest, BridgeCallsRunTheOperations) {
  log("claude_1736000000_12_b.log", kWaiting);
  const auto tasks = post("get_tasks", "[]");
  ASSERT_TRUE(tasks);
  EXPECT_EQ(tasks->status, 200);
  EXPECT_EQ(tasks->get_header_value("Content-Type"), "application/json; charset=utf-8");
  const Json cards = json_parse(tasks->body).value_or(Json());
  ASSERT_EQ(cards.size(), 1u) << tasks->body;
  EXPECT_EQ(cards[0]["status"], "WAITING");
  EXPECT_EQ(post("set_language", R"(["en-US"])")->body, R"({"ok": true, "language": "en-US", "supported_languages": ["zh-CN", "en-US"]})");
  EXPECT_EQ(post("delete_task", "[\"/etc/passwd\"]")->body, "null");
  EXPECT_EQ(post("quit_app", "[]")->body, "true");
  EXPECT_EQ(quits, 1);
}

TEST_F(PageServerTest, RefusesWhatIsNotABridgeCall) {
  struct Case {
    const char* name;
    std::string operation;
    std::string body;
    httplib::Headers headers;
    int status;
  };
  const httplib::Headers token = {{kTokenHeader, kToken}};
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  const std::vector<Case> cases = {
      {"no token", "get_tasks", "[]", {}, 403},
      {"wrong token", "get_tasks", "[]", {{kTokenHeader, "t0keN"}}, 403},
      {"longer token", "get_tasks", "[]", {{kTokenHeader, "t0ken0"}}, 403},
      {"foreign host", "get_tasks", "[]", {{kTokenHeader, kToken}, {"Host", "evil.example:" + std::to_string(server.port())}}, 403},
      {"right host, other port", "get_tasks", "[]", {{kTokenHeader, kToken}, {"Host", "127.0.0.1:1"}}, 403},
      {"localhost", "get_tasks", "[]", {{kTokenHeader, kToken}, {"Host", "localhost:" + std::to_string(server.port())}}, 200},
      {"unknown operation", "rm_rf", "[]", token, 404},
      {"internal operation", "_check_notifications", "[]", token, 404},
      {"not JSON", "get_tasks", "get_tasks()", token, 400},
      {"an object", "get_tasks", "{}", token, 400},
      {"empty body", "get_tasks", "", token, 400},
      {"invalid UTF-8", "set_language", "[\"\xff\"]", token, 400},
      {"too many arguments", "get_tasks", "[1]", token, 400},
      {"too few arguments", "focus_task", "[]", token, 400},
      {"NUL in a path", "focus_task", "[\"/tmp/a\\u0000b\"]", token, 200},
      {"deep nesting", "get_tasks", std::string(100000, '[') + std::string(100000, ']'), token, 400},
      {"a body over 1 MiB", "get_tasks", "[\"" + std::string(kMaxRequestBodyBytes, 'x') + "\"]", token, 413},
  };
  for (const Case& c : cases) {
    const auto r = post(c.operation, c.body, c.headers);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name << ": " << r->body;
    if (c.status != 413) {
      EXPECT_TRUE(json_parse(r->body).has_value()) << c.name << ": " << r->body;
    }
  }
  EXPECT_EQ(post("focus_task", "[\"/tmp/a\\u0000b\"]")->body, "false");
}

TEST_F(PageServerTest, AFailingOperationAnswers500WithItsError) {
  const auto r = post("open_logs", "[]");  // the fake runner cannot start the opener
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  const Json body = json_parse(r->body).value_or(Json());
  ASSERT_TRUE(body.contains("error")) << r->body;
  EXPECT_NE(body["error"].get<std::string>().find("open_logs"), std::string::npos) << r->body;
}

TEST(PageServerToken, RandomTokensAndConstantTimeComparison) {
  const std::string a = random_token();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, random_token());
  EXPECT_TRUE(same_token("abc", "abc"));
  EXPECT_FALSE(same_token("abc", "abd"));
  EXPECT_FALSE(same_token("abc", "ab"));
  EXPECT_FALSE(same_token("", "a"));
}

// ---- the automation endpoint ------------------------------------------------------------------

class E2EServerTest : public ApiTest {
 protected:
  E2EServerTest() : server(E2ESettings{true, "127.0.0.1", "0"}, api, shell, err) {
    server.start();
    if (!server.running()) ADD_FAILURE() << "the endpoint did not start";
  }
  httplib::Result request(const std::string& method, const std::string& target) {
    httplib::Client client("127.0.0.1", server.port());
    if (method == "GET") return client.Get(target.c_str());
    if (method == "POST") return client.Post(target.c_str());
    return client.Put(target.c_str(), "", "text/plain");
  }
  Json body(const httplib::Result& r) { return r ? json_parse(r->body).value_or(Json()) : Json(); }

  zorvane::testing::BootLogCapture boot;  // before the server: its start line goes here
  std::ostringstream err;
  E2EServer server;
};

TEST_F(E2EServerTest, StateAndUnreadCount) {
  auto r = request("GET", "/state?x=1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(r->body.size()));
  EXPECT_EQ(r->get_header_value("Connection"), "close");
  EXPECT_EQ(body(r), api.debug_get_state());

  struct Case {
    std::string query;
    bool ok;
    long long value;
    long long count;
  };
  for (const Case& c : std::vector<Case>{{"?count=3", true, 3, 3},
                                         {"", true, 0, 0},
                                         {"?count=", true, 0, 0},
                                         {"?count=%2B7&count=9", true, 7, 7},
                                         {"?count=-5", true, 0, 0},
                                         {"?count=abc", false, -1, 0},
                                         {"?count=+4", true, 4, 4}}) {
    api.debug_set_unread_count(Json(0));
    r = request("POST", "/set_unread" + c.query);
    ASSERT_TRUE(r) << c.query;
    const Json b = body(r);
    EXPECT_EQ(b["ok"], c.ok) << c.query;
    EXPECT_EQ(b["value"], c.value) << c.query;
    EXPECT_EQ(b["state"]["unread_notification_count"], c.count) << c.query;
  }
}

TEST_F(E2EServerTest, OtherPathsAndMethods) {
  for (const auto& [method, target, status] : std::vector<std::tuple<std::string, std::string, int>>{
           {"GET", "/state/", 404},
           {"GET", "/toggle_panel", 404},
           {"POST", "/state", 404},
           {"GET", "/", 404},
           {"PUT", "/state", 501}}) {
    const auto r = request(method, target);
    ASSERT_TRUE(r) << method << " " << target;
    EXPECT_EQ(r->status, status) << method << " " << target;
    if (status == 404) {
      EXPECT_EQ(r->body, R"({"ok": false, "error": "not_found"})");
    }
  }
}

TEST_F(E2EServerTest, FocusAndTogglePanel) {
  auto r = request("POST", "/focus_task?log_file=%2Fetc%2Fpasswd");
  EXPECT_EQ(body(r)["ok"], false);
  EXPECT_EQ(body(r)["state"]["last_focus_result"]["reason"], "");
  const std::string path = log("claude_1736000000_4242_b.log", kClaudeStart + "--- MONITOR_META tty: /dev/pts/3 ---\n");
  httplib::Params params{{"log_file", path}};
  r = request("POST", "/focus_task?" + httplib::detail::params_to_query_str(params));
  EXPECT_EQ(body(r)["ok"], true) << r->body;
  EXPECT_EQ(body(r)["state"]["last_focus_result"]["provider"], "FakeTerm");

  // The toggle waits for the GUI thread, which the test serves meanwhile.
  shell.create_panel_window(desktop::WindowOptions{"Zorvane", "http://x", 640, 460, true, "#F5F6FA", {}});
  Json toggled;
  fake.set_active(true);
  fake.call_from_worker([&] { toggled = body(request("POST", "/toggle_panel")); });
  EXPECT_EQ(toggled["ok"], true) << toggled;
  EXPECT_EQ(toggled["state"]["window_visible"], false);
  fake.call_from_worker([&] { toggled = body(request("POST", "/toggle_panel")); });
  EXPECT_EQ(toggled["state"]["window_visible"], true);
}

TEST_F(E2EServerTest, RefusesWhatAWebPageCanMakeABrowserSend) {
  const std::string port = std::to_string(server.port());
  struct Case {
    const char* why;
    std::string method;
    httplib::Headers headers;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a script's request", "POST", {}, 200, ""},
      {"localhost as Host", "POST", {{"Host", "localhost:" + port}}, 200, ""},
      {"a page of another site (no-cors POST)", "POST", {{"Origin", "https://evil.example"}}, 403, "forbidden_origin"},
      {"a sandboxed page", "POST", {{"Origin", "null"}}, 403, "forbidden_origin"},
      {"an Origin on a GET", "GET", {{"Origin", "https://evil.example"}}, 403, "forbidden_origin"},
      {"a name of another site pointing here", "POST", {{"Host", "evil.example:" + port}}, 403, "forbidden_host"},
      {"the right address, another port", "POST", {{"Host", "127.0.0.1:1"}}, 403, "forbidden_host"},
      {"the address without its port", "POST", {{"Host", "127.0.0.1"}}, 403, "forbidden_host"},
  };
  for (const Case& c : cases) {
    api.debug_set_unread_count(Json(0));
    httplib::Client client("127.0.0.1", server.port());
    const auto r = c.method == "GET" ? client.Get("/state", c.headers)
                                     : client.Post("/set_unread?count=42", c.headers, "", "text/plain");
    ASSERT_TRUE(r) << c.why;
    EXPECT_EQ(r->status, c.status) << c.why << ": " << r->body;
    if (c.status == 403) {
      EXPECT_EQ(body(r), (Json{{"ok", false}, {"error", c.error}})) << c.why;
      EXPECT_EQ(api.debug_get_state()["unread_notification_count"], 0) << c.why;
    } else {
      EXPECT_EQ(api.debug_get_state()["unread_notification_count"], 42) << c.why;
    }
  }
}

TEST_F(E2EServerTest, StartsOnceStopsAnyNumberOfTimes) {
  const int port = server.port();
  server.start();
  EXPECT_EQ(server.port(), port);
  server.stop();
  server.stop();
  EXPECT_FALSE(server.running());
  httplib::Client client("127.0.0.1", port);
  EXPECT_FALSE(client.Get("/state"));
  const auto lines = boot.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "E2E server started: http://127.0.0.1:" + std::to_string(port));
}

class E2EServerStartTest : public ApiTest {
 protected:
  std::ostringstream err;
};

TEST_F(E2EServerStartTest, OffOrUnusableMeansNoEndpoint) {
  zorvane::testing::BootLogCapture boot;
  E2EServer off(E2ESettings{false, "127.0.0.1", "0"}, api, shell, err);
  off.start();
  EXPECT_FALSE(off.running());
  E2EServer bad_port(E2ESettings{true, "127.0.0.1", "eighty"}, api, shell, err);
  bad_port.start();
  EXPECT_FALSE(bad_port.running());
  E2EServer first(E2ESettings{true, "127.0.0.1", "0"}, api, shell, err);
  first.start();
  E2EServer taken(E2ESettings{true, "127.0.0.1", std::to_string(first.port())}, api, shell, err);
  taken.start();
  EXPECT_FALSE(taken.running());
  const auto lines = boot.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "E2E server start failed: invalid port: eighty");
  EXPECT_EQ(lines[2].rfind("E2E server start failed: cannot listen on 127.0.0.1:" + std::to_string(first.port()), 0), 0u)
      << lines[2];
  EXPECT_EQ(err.str(), "");
}

TEST_F(E2EServerStartTest, AHostOtherThanLoopbackIsRefusedWithOneLine) {
  for (const std::string host : {"0.0.0.0", "::", "192.0.2.10", "example.com", ""}) {
    zorvane::testing::BootLogCapture boot;
    err.str("");
    E2EServer server(E2ESettings{true, host, "0"}, api, shell, err);
    server.start();
    EXPECT_FALSE(server.running()) << host;
    const std::string why = "ZORVANE_E2E_HOST=" + host + " is not a loopback address (127.0.0.1, ::1 or localhost)";
    EXPECT_EQ(err.str(), "zorvane: the automation endpoint does not start: " + why + "\n") << host;
    EXPECT_EQ(boot.lines(), std::vector<std::string>{"E2E server start failed: " + why}) << host;
  }
  E2EServer loopback(E2ESettings{true, "127.0.0.1", "0"}, api, shell, err);
  loopback.start();
  EXPECT_TRUE(loopback.running());
}

TEST(E2ELoopbackHost, OnlyTheLoopbackInterfaceCounts) {
  for (const auto& [host, loopback] : std::vector<std::pair<std::string, bool>>{
           {"127.0.0.1", true}, {"127.10.20.30", true}, {"localhost", true}, {"::1", true},
           {"0.0.0.0", false}, {"::", false}, {"128.0.0.1", false}, {"10.0.0.1", false},
           {"::ffff:192.0.2.1", false}, {"localhost.example", false}, {"127.0.0.1 ", false}, {"", false}}) {
    EXPECT_EQ(is_loopback_host(host), loopback) << host;
  }
}

// ---- both servers under slow and crowded clients ------------------------------------------------

class CrowdedServersTest : public ApiTest {
 protected:
  CrowdedServersTest()
      : page(PageServerSettings{"0", kToken}, api, resources.file("panel.html")),
        e2e(E2ESettings{true, "127.0.0.1", "0"}, api, shell, err) {
    resources.write("panel.html", "<!doctype html><title>Zorvane</title>");
    std::string error;
    if (!page.start(&error)) ADD_FAILURE() << error;
    e2e.start();
    if (!e2e.running()) ADD_FAILURE() << "the endpoint did not start";
  }

  struct Server {
    const char* name;
    int port;
    std::string request;  // a quick, complete request and
    int status;           // its answer
  };
  std::vector<Server> servers() const {
    const std::string page_host = "Host: 127.0.0.1:" + std::to_string(page.port()) + "\r\n";
    const std::string e2e_host = "Host: 127.0.0.1:" + std::to_string(e2e.port()) + "\r\n";
    return {{"page", page.port(), "GET / HTTP/1.1\r\n" + page_host + "\r\n", 200},
            {"bridge", page.port(),
             "POST /api/get_tasks HTTP/1.1\r\n" + page_host + kTokenHeader + ": " + kToken +
                 "\r\nContent-Length: 2\r\n\r\n[]",
             200},
            {"endpoint", e2e.port(), "GET /state HTTP/1.1\r\n" + e2e_host + "\r\n", 200}};
  }

  std::ostringstream err;
  PageServer page;
  E2EServer e2e;
};

TEST_F(CrowdedServersTest, AClientIsAnsweredWhileThirtyOthersDripTheirHeaders) {
  for (const Server& s : servers()) {
    std::vector<std::unique_ptr<LoopbackConnection>> drippers;
    for (int i = 0; i < 30; ++i) drippers.push_back(std::make_unique<LoopbackConnection>(s.port));
    // A byte of the header to each every 150 ms: a dozen seconds for the whole header.
    const std::string slow =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) + "\r\nX-Slow: " + std::string(50, 'a') + "\r\n";
    std::atomic<bool> stop{false};
    std::atomic<bool> dripping{true};  // no dripper has sent its whole request yet
    std::atomic<int> rounds{0};
    std::thread drip([&] {
      for (std::size_t i = 0; i <= slow.size() && !stop; ++i) {
        const bool last = i == slow.size();
        if (last) dripping = false;
        for (const auto& d : drippers) d->send(last ? std::string_view("\r\n") : std::string_view(&slow[i], 1));
        ++rounds;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
      }
    });
    while (rounds < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    LoopbackConnection client(s.port);
    ASSERT_TRUE(client.send(s.request)) << s.name;
    const std::string answer = client.read_to_end();
    const bool answered_while_dripping = dripping;
    int silent = 0;
    for (const auto& d : drippers) silent += d->server_silent() ? 1 : 0;
    stop = true;
    drip.join();

    EXPECT_EQ(status_of(answer), s.status) << s.name << ": " << answer.substr(0, 200);
    EXPECT_TRUE(answered_while_dripping) << s.name << ": answered only once the slow clients were done";
    EXPECT_EQ(silent, 30) << s.name << ": the slow clients were still connected and unanswered";
  }
}

TEST_F(CrowdedServersTest, TwoHundredClientsAtOnceAreAllAnswered) {
  for (const Server& s : servers()) {
    constexpr int kClients = 200;
    std::barrier start(kClients);
    std::vector<int> statuses(kClients, 0);
    std::vector<std::string> errors(kClients);
    std::vector<unsigned> dropped(kClients, 0);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&, i] {
        start.arrive_and_wait();
        LoopbackConnection client(s.port);
        dropped[i] = client.retransmits();
        if (!client.connected() || !client.send(s.request)) {
          errors[i] = client.error().empty() ? "send failed" : client.error();
          return;
        }
        statuses[i] = status_of(client.read_to_end());
        errors[i] = client.error();
      });
    }
    for (std::thread& t : clients) t.join();
    for (int i = 0; i < kClients; ++i) {
      EXPECT_EQ(statuses[i], s.status) << s.name << " client " << i << ": " << errors[i];
      EXPECT_EQ(errors[i], "") << s.name << " client " << i;
      EXPECT_EQ(dropped[i], 0u) << s.name << " client " << i << ": its connection attempt was dropped and sent again";
    }
  }
}

TEST(E2ESettingsTest, OnlyExactlyOneSwitchesItOn) {
  for (const auto& [value, on] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {std::nullopt, false}, {"1", true}, {"true", false}, {"0", false}, {" 1", false}}) {
    if (value) ::setenv("ZORVANE_E2E", value->c_str(), 1);
    else ::unsetenv("ZORVANE_E2E");
    EXPECT_EQ(E2ESettings::from_environment().enabled, on) << value.value_or("(unset)");
  }
  ::unsetenv("ZORVANE_E2E");
  ::unsetenv("ZORVANE_E2E_HOST");
  ::unsetenv("ZORVANE_E2E_PORT");
  EXPECT_EQ(E2ESettings::from_environment().host, "127.0.0.1");
  EXPECT_EQ(E2ESettings::from_environment().port, "18787");
}

}  // namespace
}  // namespace zorvane::panel
