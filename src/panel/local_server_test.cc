// The connection handling under both servers, over real loopback connections: whole requests are
// served, a request that does not arrive in time is cut off, one connection over the cap is refused
// at once, and a stop does not wait for idle clients.
#include "panel/local_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "panel/http_support.h"
#include "panel/loopback_test_support.h"

namespace zorvane::panel {
namespace {

using std::chrono::milliseconds;
using zorvane::testing::LoopbackConnection;
using zorvane::testing::status_of;

// A LocalServer with two routes, listening on a free loopback port for the life of the object.
class RunningServer {
 public:
  explicit RunningServer(ConnectionLimits limits) : server_(limits) {
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.body.size()) + " " + req.body.substr(0, 8), "text/plain");
    });
    std::string error;
    port_ = server_.bind("127.0.0.1", 0, &error);
    if (port_ < 0) {
      ADD_FAILURE() << error;
      return;
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    server_.wait_until_listening();
  }
  ~RunningServer() { stop(); }
  void stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }

 private:
  LocalServer server_;
  int port_ = -1;
  std::thread thread_;
};

std::string get_request(int port) { return "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"; }

std::string echo_request(int port, const std::string& body) {
  return "POST /echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(LocalServer, ServesRequestsHoweverTheyArrive) {
  RunningServer server(ConnectionLimits{});
  const int port = server.port();
  const std::string big(kGateBodyBytes + 5000, 'b');
  const std::string chunked =
      "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
  struct Case {
    const char* why;
    std::vector<std::string> parts;  // sent one after another
    std::string answer_ends_with;
  };
  const std::vector<Case> cases = {
      {"a GET in one piece", {get_request(port)}, "hello"},
      {"a GET in three pieces", {"GET / HT", "TP/1.1\r\nHost: x\r", "\n\r\n"}, "hello"},
      {"a body that follows its header later",
       {echo_request(port, "abc").substr(0, 60), echo_request(port, "abc").substr(60)},
       "3 abc"},
      {"a body over what the gate holds, read by the worker",
       {echo_request(port, big)},
       std::to_string(big.size()) + " bbbbbbbb"},
      {"a chunked body", {chunked}, "5 hello"},
      {"header names in other cases", {"POST /echo HTTP/1.1\r\nhost: x\r\ncontent-LENGTH: 2\r\n\r\nok"}, "2 ok"},
      {"a body sent once the server says to go on",
       {"POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n", "WAIT", "body"},
       "4 body"},
  };
  for (const Case& c : cases) {
    LoopbackConnection client(port);
    ASSERT_TRUE(client.connected()) << c.why << ": " << client.error();
    std::string answer;
    for (const std::string& part : c.parts) {
      if (part == "WAIT") {  // for the interim answer
        answer = client.read_some();
        EXPECT_EQ(answer, "HTTP/1.1 100 Continue\r\n\r\n") << c.why;
        answer.clear();
        continue;
      }
      ASSERT_TRUE(client.send(part)) << c.why;
      std::this_thread::sleep_for(milliseconds(20));  // each part arrives on its own
    }
    answer = client.read_to_end();
    EXPECT_EQ(status_of(answer), 200) << c.why << ": " << answer.substr(0, 200);
    EXPECT_TRUE(answer.ends_with(c.answer_ends_with)) << c.why << ": " << answer.substr(0, 200);
  }
}

TEST(LocalServer, ARequestThatDoesNotArriveInTimeIsCutOff) {
  RunningServer server(ConnectionLimits{256, milliseconds(300), 4});
  const int port = server.port();
  struct Case {
    const char* why;
    std::string start;  // sent at once
    std::string drip;   // then a byte at a time, slower than the deadline allows
    int status;         // the answer the server gives up with
  };
  const std::vector<Case> cases = {
      {"a header dripped a byte at a time", "GET / HTTP/1.1\r\n", "X-Slow: " + std::string(400, 'a') + "\r\n\r\n", 408},
      {"nothing at all", "", "", 408},
      {"a short body that stops", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n0123456789", "", 408},
      {"a long body that stops (the worker reads it)",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kGateBodyBytes * 2) + "\r\n\r\n" +
           std::string(1000, 'x'),
       std::string(400, 'x'), 400},
  };
  for (const Case& c : cases) {
    LoopbackConnection client(port);
    ASSERT_TRUE(client.connected()) << c.why;
    ASSERT_TRUE(client.send(c.start)) << c.why;
    std::atomic<bool> stop{false};
    std::atomic<bool> all_sent{false};
    std::thread dripper([&] {
      for (const char byte : c.drip) {
        if (stop || !client.send(std::string_view(&byte, 1))) return;
        std::this_thread::sleep_for(milliseconds(20));
      }
      all_sent = true;
    });
    const std::string answer = client.read_to_end();
    const bool cut_off_before_the_end = !all_sent;
    stop = true;
    dripper.join();
    EXPECT_EQ(status_of(answer), c.status) << c.why << ": " << answer;
    if (!c.drip.empty()) {
      EXPECT_TRUE(cut_off_before_the_end) << c.why << ": the whole request was read";
    }
  }
  // The server goes on serving.
  LoopbackConnection after(port);
  ASSERT_TRUE(after.send(get_request(port)));
  EXPECT_EQ(status_of(after.read_to_end()), 200);
}

TEST(LocalServer, AConnectionOverTheCapIsRefusedAtOnce) {
  RunningServer server(ConnectionLimits{3, std::chrono::seconds(60), 2});
  const int port = server.port();
  std::vector<std::unique_ptr<LoopbackConnection>> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<LoopbackConnection>(port));
  // Accepted in order, so the fourth finds the three admitted; it is answered without sending.
  LoopbackConnection fourth(port);
  ASSERT_TRUE(fourth.connected()) << fourth.error();
  const std::string refused = fourth.read_to_end();
  EXPECT_EQ(status_of(refused), 503) << refused;
  EXPECT_TRUE(refused.ends_with(R"({"error": "too many connections"})")) << refused;
  for (const auto& c : idle) EXPECT_TRUE(c->server_silent());

  // A place that comes free is taken again (once the gate has seen the client go).
  idle.pop_back();
  int status = 0;
  for (int attempt = 0; attempt < 500 && status != 200; ++attempt) {
    LoopbackConnection next(port);
    next.send(get_request(port));
    status = status_of(next.read_to_end());
    if (status != 200) std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(status, 200);
}

TEST(LocalServer, AStopClosesConnectionsThatWaitForTheirRequest) {
  auto server = std::make_unique<RunningServer>(ConnectionLimits{256, std::chrono::seconds(600), 2});
  LoopbackConnection idle(server->port());
  LoopbackConnection partial(server->port());
  ASSERT_TRUE(partial.send("GET / HTTP/1.1\r\n"));
  server->stop();  // returns without waiting the ten minutes
  EXPECT_EQ(idle.read_to_end(), "");
  EXPECT_EQ(partial.read_to_end(), "");
}

}  // namespace
}  // namespace zorvane::panel
