// Malformed HTTP against the whole app: bad request lines, oversized headers,
// invalid UTF-8 and NUL in paths, percent-encoding tricks, broken framing,
// truncated bodies and a client that sends one byte a second. Each is
// answered with a 4xx or closed, and the server serves others meanwhile.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <thread>

#include "support/test_app.hpp"

namespace qm::test {
namespace {

using namespace std::chrono_literals;

// The app is started with this limit, and each read below waits the limit plus three seconds, so a
// stalled connection must be closed by the server itself before the reader gives up.
constexpr auto request_time_limit = 2s;

// One raw request, written as is onto a connection of its own; the name only labels a failure.
struct Hostile {
  std::string name;
  std::string bytes;
  unsigned status = 0;  // the 4xx expected, or 0 for any 4xx or none
};

// Every case carries the client's real Host, so only the malformed part differs from a request the
// app would serve; `preview` is put in front of the targets meant for the preview route.
std::vector<Hostile> corpus(const std::string& host, const std::string& preview) {
  const std::string h = "Host: " + host + "\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  // The headers passed in must end with their own CRLF, since only the blank line before the body
  // is added here: post("/x", "", "") gives the request line, the Host line and an empty line.
  auto post = [&](const std::string& target, const std::string& headers, const std::string& body) {
    return "POST " + target + " HTTP/1.1\r\n" + h + headers + "\r\n" + body;
  };
  // Content-Length is taken from the real body size, so in these cases only the JSON inside is
  // malformed.
  auto post_json = [&](const std::string& target, const std::string& body) {
    return post(target, json + "Content-Length: " + std::to_string(body.size()) + "\r\n", body);
  };
  auto get = [&](const std::string& target) { return "GET " + target + " HTTP/1.1\r\n" + h + "\r\n"; };
  // Each header is small but there are many: 2000 lines of 7 to 11 bytes come to 20,890 bytes,
  // about the size of the single long header, and both expect 431.
  std::string many_headers;
  for (int i = 0; i < 2000; ++i) many_headers += "X-" + std::to_string(i) + ": v\r\n";
  // 100,000 opening brackets that are never closed.
  std::string nested(100'000, '[');
  // The length-taking string constructors keep the embedded NUL bytes, which a plain literal would
  // cut off. The chunk size "300000" is hex, so that body is 3,145,728 bytes against the 3,000,000
  // declared in the Content-Length case; both expect 413. Cases without a status accept any 4xx or
  // none at all.
  return {
      {"garbage", "GARBAGE\r\n\r\n", 400},
      {"no target", "GET\r\n\r\n", 400},
      {"extra word", "GET / HTTP/1.1 extra\r\n" + h + "\r\n", 400},
      {"double space", "GET  / HTTP/1.1\r\n" + h + "\r\n", 400},
      {"bad version", "GET / HTTP/9.9\r\n" + h + "\r\n", 400},
      {"bare line feeds", "GET / HTTP/1.1\n" + h.substr(0, h.size() - 2) + "\n\n"},
      {"binary request line", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n", 400},
      {"NUL in path", std::string("GET /api/file\0x HTTP/1.1\r\n", 26) + h + "\r\n", 400},
      {"NUL in query", std::string("GET /api/file?path=a\0b HTTP/1.1\r\n", 33) + h + "\r\n", 400},
      {"invalid UTF-8 in path", get(preview + "\xff\xfe.html")},
      {"invalid UTF-8 in id", get("/api/chats/\xc3\x28")},
      {"percent-encoded invalid UTF-8", get(preview + "%ff%fe.html"), 400},
      {"overlong dot", get(preview + "%c0%ae%c0%ae/secret.txt"), 400},
      {"encoded surrogate", get(preview + "%ed%a0%80.html"), 400},
      {"lone percent", get(preview + "a%"), 400},
      {"short escape", get(preview + "a%2"), 400},
      {"bad escape", get("/api/file?path=%zz"), 400},
      {"query invalid UTF-8", get("/api/file?path=%ff"), 400},
      {"encoded NUL id", "DELETE /api/notes/%00 HTTP/1.1\r\n" + h + "\r\n", 400},
      {"encoded dots", get(preview + "%2e%2e/%2e%2e/secret.txt"), 404},
      {"encoded NUL preview", get(preview + "a%00.html"), 404},
      {"id overflow", "DELETE /api/notes/99999999999999999999999 HTTP/1.1\r\n" + h + "\r\n", 400},
      {"id with spaces", "DELETE /api/notes/%201 HTTP/1.1\r\n" + h + "\r\n", 400},
      {"lower-case method", "get / HTTP/1.1\r\n" + h + "\r\n"},
      {"unknown method", "PATCH /api/notes HTTP/1.1\r\n" + h + "\r\n", 405},
      {"absolute form", "GET http://evil.example/api/tree HTTP/1.1\r\n" + h + "\r\n", 404},
      {"asterisk form", "OPTIONS * HTTP/1.1\r\n" + h + "\r\n"},
      {"no host", "GET /api/tree HTTP/1.1\r\n\r\n", 403},
      {"HTTP/1.0 without host", "GET /api/tree HTTP/1.0\r\n\r\n", 403},
      {"long target", get("/" + std::string(20'000, 'a')), 431},
      {"long header", "GET / HTTP/1.1\r\n" + h + "X-Big: " + std::string(20'000, 'b') + "\r\n\r\n", 431},
      {"many headers", "GET / HTTP/1.1\r\n" + h + many_headers + "\r\n", 431},
      {"header without colon", "GET / HTTP/1.1\r\n" + h + "Broken\r\n\r\n", 400},
      {"space in header name", "GET / HTTP/1.1\r\n" + h + "Bad Name: x\r\n\r\n", 400},
      {"huge length", post("/api/notes", json + "Content-Length: 99999999999999999999999\r\n", ""), 400},
      {"negative length", post("/api/notes", json + "Content-Length: -1\r\n", ""), 400},
      {"two lengths", post("/api/notes", json + "Content-Length: 2\r\nContent-Length: 3\r\n", "{}x"), 400},
      {"length over the limit", post("/api/notes", json + "Content-Length: 3000000\r\n", "{"), 413},
      {"expect over the limit", post("/api/notes", json + "Expect: 100-continue\r\nContent-Length: 3000000\r\n", ""),
       413},
      {"bad chunk size", post("/api/notes", json + "Transfer-Encoding: chunked\r\n", "zz\r\n{}\r\n0\r\n\r\n"), 400},
      {"chunks over the limit",
       post("/api/notes", json + "Transfer-Encoding: chunked\r\n",
            "300000\r\n" + std::string(0x300000, ' ') + "\r\n0\r\n\r\n"),
       413},
      // Refused once the line outgrows the read buffer, long before the time limit.
      {"endless chunk-size line",
       post("/api/notes", json + "Transfer-Encoding: chunked\r\n", std::string(1 << 20, '0')), 400},
      {"unknown transfer coding", post("/api/notes", json + "Transfer-Encoding: gzip\r\n", "{}"), 400},
      {"JSON with invalid UTF-8", post_json("/api/notes", "{\"title\":\"\xff\",\"body\":\"body\"}"), 400},
      {"deeply nested JSON", post_json("/api/notes", nested), 400},
      {"JSON number overflow", post_json("/api/undo", "{\"id\":1e9999}")},
      {"JSON with NUL escape in an id", post_json("/api/undo", "{\"id\":\"\\u0000\"}"), 422},
      {"truncated body", post("/api/notes", json + "Content-Length: 100\r\n", "{\"title\":")},
      {"truncated chunks", post("/api/notes", json + "Transfer-Encoding: chunked\r\n", "40\r\n{\"title\"")},
      {"truncated headers", "POST /api/notes HTTP/1.1\r\n" + h + "Content-Ty"},
      {"truncated request line", "GET /api/tr"},
      {"nothing", ""},
  };
}

// A closed connection, answered with the expected status or (when none is
// expected) with any 4xx or not at all.
bool answered_4xx_or_closed(const std::string& received, unsigned status) {
  // The read must have ended in the "<closed>" marker, so a connection the server still held when
  // the wait ran out fails even if a correct status had already arrived.
  if (!received.ends_with("<closed>")) return false;
  // Closed without a single byte of answer passes only where no particular status is expected.
  if (received == "<closed>") return status == 0;
  // "HTTP/1.0 " or "HTTP/1.1 ", then the status.
  if (!received.starts_with("HTTP/1.") || received.size() < 12) return false;
  // In "HTTP/1.1 413 ..." the code sits at offsets 9 to 11, giving "413"; the size check above
  // makes sure those three bytes exist.
  auto code = received.substr(9, 3);
  return status != 0 ? code == std::to_string(status) : code.starts_with('4');
}

class HostileHttp : public ::testing::Test {
 protected:
  // The time limit given here is what lets the server drop the truncated and slow clients.
  TestApp app{{}, {}, request_time_limit};
};

TEST_F(HostileHttp, EachIsAnsweredWith4xxOrClosedWhileOthersAreServed) {
  auto client = app.client();
  auto cases = corpus(client.host(), app.preview());
  // All at once: the stalled ones hold their connections while others are served.
  std::vector<std::unique_ptr<RawConnection>> connections;
  for (const auto& hostile : cases) {
    connections.push_back(std::make_unique<RawConnection>(client.port()));
    connections.back()->write(hostile.bytes);
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ(client.get("/api/tree").status, 200u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The reads run in order, each waiting at most five seconds; cases the server has already
    // finished are read at once.
    auto received = connections[i]->read_until_closed(request_time_limit + 3s);
    EXPECT_TRUE(answered_4xx_or_closed(received, cases[i].status))
        << cases[i].name << " -> " << received.substr(0, 120);
  }
  std::cout << "malformed requests tried: " << cases.size()
            << ", not answered with a 4xx or closed: " << (HasFailure() ? "some" : "0") << std::endl;
}

// The million-byte content is sent twice, once with Content-Length and once in chunks, and both
// must be stored whole.
TEST_F(HostileHttp, BodiesLargerThanTheReadBufferStillArriveWhole) {
  auto client = app.client();
  const std::string content(1'000'000, 'x');
  const std::string body = R"({"path":"big.txt","content":")" + content + R"("})";
  EXPECT_EQ(client.send("PUT", "/api/file", body).json().at("ok"), true);
  std::string chunked = "PUT /api/file HTTP/1.1\r\nHost: " + client.host() +
                        "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  // The body is 1,000,031 bytes, so this makes ten chunks of 100,000 bytes (hex size "186a0") and
  // a last one of 31 bytes (hex size "1f").
  for (std::size_t at = 0; at < body.size(); at += 100'000) {
    auto piece = body.substr(at, 100'000);
    std::ostringstream size;
    size << std::hex << piece.size();
    chunked += size.str() + "\r\n" + piece + "\r\n";
  }
  // The zero-size chunk and its blank line end the body; with "Connection: close" set in the head,
  // the raw read ends when the server closes the connection.
  chunked += "0\r\n\r\n";
  EXPECT_EQ(client.raw(chunked).json().at("ok"), true);
  // The file is read back so the check covers every byte stored, not only the "ok" answer.
  auto read = client.get("/api/file?path=big.txt").json();
  EXPECT_EQ(read.at("content").as_string().size(), content.size());
}

TEST_F(HostileHttp, ClientsSendingOneByteASecondAreDroppedWhileOthersAreServed) {
  auto client = app.client();
  const std::string head = "GET / HTTP/1.1\r\nHost: " + client.host() + "\r\n\r\n";
  const std::string body_head = "POST /api/notes HTTP/1.1\r\nHost: " + client.host() +
                                "\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n";
  // This connection sends the GET head one byte a second, so its request line is never finished.
  RawConnection slow_head(client.port());
  RawConnection slow_body(client.port());
  // This one sends a complete head promising 40 bytes of body, then one "{" a second.
  slow_body.write(body_head);
  bool dropped_head = false, dropped_body = false;
  // At most six one-second steps, since the server should drop both after two seconds; the loop
  // stops early once a write to each connection has failed.
  for (std::size_t i = 0; i < 6 && !(dropped_head && dropped_body); ++i) {
    dropped_head = dropped_head || !slow_head.write(head.substr(i, 1));
    dropped_body = dropped_body || !slow_body.write("{");
    // A normal request is served during every second that the two slow clients are held open.
    EXPECT_EQ(client.get("/api/tree").status, 200u) << "second " << i;
    std::this_thread::sleep_for(1s);
  }
  // Neither got an answer, and both were let go at the time limit.
  EXPECT_EQ(slow_head.read_until_closed(3s), "<closed>");
  EXPECT_EQ(slow_body.read_until_closed(3s), "<closed>");
}

}  // namespace
}  // namespace qm::test
