#include "http/cHttpSend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Ports of the peers started by tests/peers: nginx on +0, the fault server
// on +1 (behaviour by path) and +2 (a listener that never accepts).
int PortBase() {
  const char* base = std::getenv("LAUNCHER_TEST_PORT_BASE");
  return base ? std::atoi(base) : 0;
}

std::string PeerUrl(int offset, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(PortBase() + offset) + path;
}
std::string NginxUrl(const std::string& path) { return PeerUrl(0, path); }
std::string FaultUrl(const std::string& path) { return PeerUrl(1, path); }

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The texts the peers serve (tests/peers/nginx.peer, fault_server.py).
const std::string PlainText = Repeat("The quick brown fox jumps over the lazy dog.\n", 200);

std::string VariedText() {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += std::to_string(i) + ":" + std::to_string(i * i) + "\n";
  return text;
}

std::string NginxText() {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + " of a compressible text\n";
  return text;
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

class TStopwatch {
public:
  int64_t Ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - FStart).count();
  }

private:
  std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
};

class cHttpSendPeers : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_NE(PortBase(), 0) << "LAUNCHER_TEST_PORT_BASE is not set"; }
};

}  // namespace

// ---------------------------------------------------------------------------
// THttpHeader without a connection

TEST(cHttpSend, UrlParsing) {
  const struct {
    const char* url;
    const char* host;
    int port;
    const char* path;
    const char* hostField;
    const char* authorization;
    bool secure = false;
  } cases[] = {
      {"http://user:pa ss@example.com:8080/dir/a b.txt", "example.com", 8080, "/dir/a b.txt", "example.com:8080",
       "Basic dXNlcjpwYSBzcw=="},
      {"HTTP://Example.com", "Example.com", 80, "/", "Example.com", ""},
      {"hTtP://h:80//x/y", "h", 80, "/x/y", "h", ""},
      {"http://  h/x  ", "h", 80, "/x", "h", ""},  // the rest after the scheme is trimmed
      {"http://h:abc/", "h", 80, "/", "h", ""},
      {"http://h:/", "h", 80, "/", "h", ""},
      {"http://h:70000/", "h", 80, "/", "h", ""},
      {"http://@h/", "h", 80, "/", "h", ""},
      {"http://a@b@h/", "b@h", 80, "/", "b@h", "Basic YQ=="},
      {"http://h\\dir\\f", "h", 80, "/dir\\f", "h", ""},
      {"http://h/p?q=1&r=@:2", "h", 80, "/p?q=1&r=@:2", "h", ""},
      // TLS: port 443 by default, the scheme in any case.
      {"https://h/x", "h", 443, "/x", "h", "", true},
      {"HtTpS://h:8443/x", "h", 8443, "/x", "h:8443", "", true},
      {"https://h:80/x", "h", 80, "/x", "h:80", "", true},
      {"http://h:443/x", "h", 443, "/x", "h:443", ""},
  };
  for (const auto& c : cases) {
    THttpHeader request;
    EXPECT_TRUE(request.SetRequest("GET", c.url)) << c.url;
    EXPECT_EQ(request.Host(), c.host) << c.url;
    EXPECT_EQ(request.Port(), c.port) << c.url;
    EXPECT_EQ(request.Path(), c.path) << c.url;
    EXPECT_EQ(request.GetField("Host"), c.hostField) << c.url;
    EXPECT_EQ(request.GetField("Authorization"), c.authorization) << c.url;
    EXPECT_EQ(request.HasField("Authorization"), c.authorization[0] != 0) << c.url;
    EXPECT_EQ(request.Url(), c.url);
    EXPECT_EQ(request.Secure(), c.secure) << c.url;
  }
}

TEST(cHttpSend, RequestTextKeepsTheFieldOrder) {
  THttpHeader request;
  ASSERT_TRUE(request.SetRequest("GET", "http://user:pa ss@example.com:8080/dir/a b.txt"));
  request.SetRange(0, 0);
  request.SetField("Cookie", "a=1");
  request.SetField("Referer", "http://example.com/");
  request.SetField("X-Empty", "");
  request.SetRange(100, -1);        // replaces in place
  request.SetField("host", "other");  // a name matches ignoring case; the first spelling stays
  EXPECT_EQ(request.BuildRequest(),
            "GET /dir/a%20b.txt HTTP/1.1\r\n"
            "Authorization: Basic dXNlcjpwYSBzcw==\r\n"
            "Host: other\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.0; Trident/4.0)\r\n"
            "Accept-Language: zh-cn\r\n"
            "Accept-Encoding: identity\r\n"
            "Accept: */*\r\n"
            "Connection: close\r\n"
            "Range: bytes=100-\r\n"
            "Cookie: a=1\r\n"
            "Referer: http://example.com/\r\n"
            "X-Empty: \r\n"
            "\r\n");

  ASSERT_TRUE(request.SetRequest("GET", "http://h"));
  EXPECT_TRUE(StartsWith(request.BuildRequest(), "GET / HTTP/1.1\r\nHost: h\r\nUser-Agent: ")) << "cleared";
}

TEST(cHttpSend, SetRequestRefusesOtherMethodsAndSchemes) {
  THttpHeader request;
  ASSERT_TRUE(request.SetRequest("GET", "http://h/x"));
  EXPECT_FALSE(request.SetRequest("PUT", "http://other/y"));
  EXPECT_EQ(request.Host(), "h") << "a refused method changes nothing";

  // An https URL without a host has no name for TLS to check.
  for (const char* url : {"ftp://h/x", "httpx://h/x", "https:/h", "http:/h", "", "h/x", "https:///x", "https://:443/x",
                          "https://user@/x"}) {
    EXPECT_FALSE(request.SetRequest("GET", url)) << url;
    EXPECT_EQ(request.Port(), 0) << url;
    EXPECT_TRUE(request.Fields().empty()) << url;
  }
  EXPECT_TRUE(request.SetRequest("POST", "http://h/x"));
  EXPECT_TRUE(StartsWith(request.BuildRequest(), "POST /x HTTP/1.1\r\n"));
  EXPECT_TRUE(request.SetRequest("HEAD", "http://h/x"));
  EXPECT_TRUE(StartsWith(request.BuildRequest(), "HEAD /x HTTP/1.1\r\n"));
}

TEST(cHttpSend, RangeValues) {
  const struct {
    int64_t start, end;
    const char* text;
    int64_t parsedEnd;
  } cases[] = {{0, 0, "bytes=0-0", 0}, {262145, 524287, "bytes=262145-524287", 524287},
               {100, -1, "bytes=100-", -1}, {5000000000ll, 6000000000ll, "bytes=5000000000-6000000000", 6000000000ll}};
  for (const auto& c : cases) {
    THttpHeader request;
    request.SetRequest("GET", "http://h/");
    EXPECT_EQ(request.GetField("Accept-Encoding"), "gzip, deflate") << "a document may come compressed";
    request.SetRange(c.start, c.end);
    EXPECT_EQ(request.GetField("Range"), c.text);
    EXPECT_EQ(request.GetField("Accept-Encoding"), "identity") << "a range is of the file's own bytes";
    EXPECT_EQ(request.RangeStart(), c.start);
    EXPECT_EQ(request.RangeEnd(), c.parsedEnd);
    // Without its range the request carries no "Range" line at all.
    request.ClearRange();
    EXPECT_FALSE(request.HasField("Range"));
    EXPECT_EQ(request.BuildRequest().find("Range"), std::string::npos);
    EXPECT_EQ(request.RangeStart(), 0);
    EXPECT_FALSE(request.HasBoundedRange());
  }
}

TEST(cHttpSend, StatusLines) {
  const THttpLimits limits;
  const struct {
    const char* line;
    const char* version;
    int status;
    const char* reason;
  } cases[] = {
      {"HTTP/1.1 206 Partial Content", "HTTP/1.1", 206, "Partial Content"},
      {"HTTP/1.0   404    Not   Found", "HTTP/1.0", 404, "Not   Found"},
      {"HTTP/1.1 200", "HTTP/1.1", 200, ""},
      {"HTTP/1.1 abc Bad", "HTTP/1.1", 0, "Bad"},
      {"HTTP/1.1 99999 Big", "HTTP/1.1", 0, "Big"},
      {"garbage", "garbage", 0, ""},
  };
  for (const auto& c : cases) {
    THttpHeader response;
    EXPECT_TRUE(response.ParseLine(c.line, limits));
    EXPECT_EQ(response.Version(), c.version) << c.line;
    EXPECT_EQ(response.Status(), c.status) << c.line;
    EXPECT_EQ(response.Reason(), c.reason) << c.line;
  }
}

TEST(cHttpSend, FieldsAndContinuationLines) {
  const THttpLimits limits;
  THttpHeader response;
  const char* lines[] = {"HTTP/1.1 200 OK",
                         "Content-Length: 123",
                         "X-Folded: first",
                         "   second",
                         "\tthird",
                         "Location:http://h:8080/a b",
                         "content-length :  456",
                         "Content-Location: http://h/real.bin",
                         ": stray",
                         "Transfer-Encoding:  chunked ",
                         "X-Empty:"};
  for (const char* line : lines) ASSERT_TRUE(response.ParseLine(line, limits)) << line;
  EXPECT_EQ(response.GetField("x-folded"), "first second third");
  EXPECT_EQ(response.GetField("Location"), "http://h:8080/a b");
  EXPECT_EQ(response.ContentLength(), 456) << "a repeated field keeps its last value";
  EXPECT_EQ(response.GetField("Content-Length"), "456");
  EXPECT_EQ(response.Url(), "http://h/real.bin : stray");
  EXPECT_TRUE(response.IsChunked());
  EXPECT_TRUE(response.HasField("X-Empty"));
  EXPECT_EQ(response.GetField("Content-Location"), "http://h/real.bin : stray")
      << "a line starting with \":\" continues the field of the line before";
  EXPECT_EQ(response.HeaderLines(),
            "Content-Length: 456\r\nX-Folded: first second third\r\nLocation: http://h:8080/a b\r\n"
            "Content-Location: http://h/real.bin : stray\r\nTransfer-Encoding: chunked \r\nX-Empty: \r\n\r\n");
}

TEST(cHttpSend, ContentRangeMustMatchTheRequestedStart) {
  THttpHeader request;
  request.SetRequest("GET", "http://h/f");
  request.SetRange(100, 199);
  const THttpLimits limits;
  // The end is known only with the unit and every number present.
  const struct {
    const char* value;
    bool ok;
    int64_t total, end;
  } cases[] = {{"bytes 100-199/1000", true, 1000, 199},  {"bytes */1000", true, 1000, -1},
               {"bytes 100-199/*", true, 0, -1},         {"bytes 0-99/1000", false, 1000, 99},
               {"bytes x-99/1000", false, 1000, -1},     {"bytes 100-199/8000000000", true, 8000000000ll, 199},
               {"BYTES 100-150/1000", true, 1000, 150},  {"bytes 100-/1000", true, 1000, -1},
               {"items 100-199/1000", true, 1000, -1}};
  for (const auto& c : cases) {
    THttpHeader response;
    response.PrepareResponse(request);
    ASSERT_TRUE(response.ParseLine("HTTP/1.1 206 Partial Content", limits));
    EXPECT_EQ(response.ParseLine(std::string("Content-Range: ") + c.value, limits), c.ok) << c.value;
    EXPECT_EQ(response.RangeTotal(), c.total) << c.value;
    EXPECT_EQ(response.ContentRangeEnd(), c.end) << c.value;
    if (!c.ok) {
      EXPECT_TRUE(StartsWith(response.ErrorText(), "Content-Range Assert ")) << response.ErrorText();
    }
  }
  THttpHeader response;
  response.PrepareResponse(request);
  response.ParseLine("HTTP/1.1 206 Partial Content", limits);
  EXPECT_FALSE(response.ParseLine("Content-Range: bytes 0-99/1000", limits));
  EXPECT_EQ(response.ErrorText(), "Content-Range Assert 0<>100");
}

// A server that sends a "Range" field back must not move the answer's range:
// the body would land at the place that field names, and a "Content-Range"
// for another range than the one asked for would pass.
TEST(cHttpSend, ResponseRangeFieldKeepsTheRequestedRange) {
  THttpHeader request;
  request.SetRequest("GET", "http://h/f");
  request.SetRange(20, 29);
  const THttpLimits limits;
  for (const char* range : {"Range: Bytes=10-", "Range: bytes 10-19", "Range: Bytes=10-1000000"}) {
    THttpHeader response;
    response.PrepareResponse(request);
    ASSERT_TRUE(response.ParseLine("HTTP/1.1 206 Partial Content", limits));
    EXPECT_TRUE(response.ParseLine(range, limits));
    EXPECT_TRUE(response.ParseLine("\tfolded=30-", limits));
    EXPECT_EQ(response.RangeStart(), 20) << range;
    EXPECT_EQ(response.RangeEnd(), 29) << range;
    EXPECT_FALSE(response.ParseLine("Content-Range: bytes 10-19/100", limits)) << range;
    EXPECT_EQ(response.ErrorText(), "Content-Range Assert 10<>20");
  }
}

TEST(cHttpSend, ParseLineLimits) {
  THttpLimits limits;
  limits.MaxLineLength = 40;
  limits.MaxHeaderLines = 3;  // a refused line does not count
  THttpHeader response;
  EXPECT_TRUE(response.ParseLine("HTTP/1.1 200 OK", limits));
  EXPECT_TRUE(response.ParseLine("X-A: " + std::string(35, 'a'), limits)) << "exactly the limit";
  EXPECT_FALSE(response.ParseLine("X-B: " + std::string(36, 'b'), limits));
  EXPECT_NE(response.ErrorText().find("40"), std::string::npos);
  EXPECT_TRUE(response.ParseLine("X-C: c", limits));
  EXPECT_FALSE(response.ParseLine("X-D: d", limits)) << "the fourth line";
  EXPECT_FALSE(response.HasField("X-D"));
  response.ClearStatus();
  EXPECT_TRUE(response.ParseLine("HTTP/1.1 200 OK", limits)) << "a new response counts afresh";
}

TEST(cHttpSend, ContentCodingAndChunkedFields) {
  const struct {
    const char* field;
    const char* value;
    int coding;
    bool chunked;
  } cases[] = {{"Content-Encoding", "gzip", 47, false},     {"CONTENT-ENCODING", "GZIP", 47, false},
               {"Content-Encoding", " gzip ", 47, false},   {"Content-Encoding", "deflate", -15, false},
               {"Content-Encoding", "br", 0, false},        {"Content-Encoding", "gzip, br", 0, false},
               {"Transfer-Encoding", "chunked", 0, true},   {"TRANSFER-ENCODING", " Chunked ", 0, true},
               {"Transfer-Encoding", "gzip, chunked", 0, false}, {"X-Other", "gzip", 0, false}};
  for (const auto& c : cases) {
    THttpHeader response;
    response.SetField(c.field, c.value);
    EXPECT_EQ(response.ContentCoding(), c.coding) << c.field << ": " << c.value;
    EXPECT_EQ(response.IsChunked(), c.chunked) << c.field << ": " << c.value;
  }
}

// ---------------------------------------------------------------------------
// THttpGetDocument against nginx

TEST_F(cHttpSendPeers, NginxIdentityGzipAndChunkedBodies) {
  const std::string text = NginxText();
  const struct {
    const char* path;
    std::string body;
    int coding;
    bool chunked;
  } cases[] = {{"/small.bin", "hello from nginx\n", 0, false},
               {"/text.txt", text, 47, true},          // gzip on the fly: chunked
               {"/static/text.txt", text, 47, false}};  // a stored .gz with its length
  for (const auto& c : cases) {
    THttpGetDocument document;
    ASSERT_TRUE(document.Get(NginxUrl(c.path), "")) << c.path << " " << document.ErrorText();
    EXPECT_EQ(document.Response().Status(), 200);
    EXPECT_EQ(document.Response().ContentCoding(), c.coding) << c.path;
    EXPECT_EQ(document.Response().IsChunked(), c.chunked) << c.path;
    EXPECT_EQ(document.Body(), c.body) << c.path;
  }
}

TEST_F(cHttpSendPeers, NginxByteRanges) {
  const struct {
    int64_t start, end;
    size_t length;
  } cases[] = {{0, 0, 1}, {1000, 1999, 1000}, {299990, -1, 10}, {123, 262144, 262022}};
  for (const auto& c : cases) {
    THttpHeader request;
    ASSERT_TRUE(request.SetRequest("GET", NginxUrl("/pattern.bin")));
    request.SetRange(c.start, c.end);
    THttpGetDocument document;
    ASSERT_TRUE(document.Fetch(request, "")) << document.ErrorText();
    EXPECT_EQ(document.Response().Status(), 206);
    EXPECT_EQ(document.Response().RangeTotal(), 300000);
    ASSERT_EQ(document.Body().size(), c.length);
    bool same = true;
    for (size_t i = 0; i < c.length; ++i) same = same && static_cast<uint8_t>(document.Body()[i]) == (c.start + i) % 251;
    EXPECT_TRUE(same) << c.start;
  }
}

TEST_F(cHttpSendPeers, NginxRedirectChainCarriesCookieAndReferer) {
  THttpGetDocument document;
  ASSERT_TRUE(document.Get(NginxUrl("/r1"), "")) << document.ErrorText();
  // /r1 (301, step=one) -> /r2 (302, step=two) -> /echo-headers.
  EXPECT_EQ(document.Body(), "cookie=step=two;referer=" + NginxUrl("/r2"));
  EXPECT_EQ(document.Request().Url(), NginxUrl("/echo-headers"));

  THttpDocumentOptions options;
  options.Limits.MaxRedirects = 2;
  THttpGetDocument two(options);
  EXPECT_TRUE(two.Get(NginxUrl("/r1"), "")) << "two redirects are within a bound of two";
  options.Limits.MaxRedirects = 1;
  THttpGetDocument one(options);
  EXPECT_FALSE(one.Get(NginxUrl("/r1"), ""));
  EXPECT_TRUE(StartsWith(one.ErrorText(), "Too many redirects")) << one.ErrorText();
}

TEST_F(cHttpSendPeers, NginxRedirectLoopEnds) {
  THttpGetDocument document;
  TStopwatch watch;
  EXPECT_FALSE(document.Get(NginxUrl("/loop"), ""));
  EXPECT_EQ(document.ErrorText(), "Too many redirects: more than 10, last Location: " + NginxUrl("/loop"));
  EXPECT_TRUE(document.Body().empty());
  EXPECT_LT(watch.Ms(), 5000);
}

TEST_F(cHttpSendPeers, NginxNotFoundGivesTheHeaderLines) {
  THttpGetDocument document;
  EXPECT_FALSE(document.Get(NginxUrl("/missing.txt"), ""));
  EXPECT_EQ(document.Response().Status(), 404);
  const std::string& error = document.ErrorText();
  EXPECT_TRUE(StartsWith(error, "Server: nginx")) << error;
  EXPECT_NE(error.find("\r\nContent-Type: text/html\r\n"), std::string::npos) << error;
  EXPECT_EQ(error.substr(error.size() - 4), "\r\n\r\n");
  EXPECT_EQ(error, document.Response().HeaderLines());
  EXPECT_TRUE(document.Body().empty());
}

TEST_F(cHttpSendPeers, AddressReplacesTheUrlHost) {
  THttpGetDocument document;
  ASSERT_TRUE(document.Get("http://update.invalid:" + std::to_string(PortBase()) + "\\small.bin", "127.0.0.1"))
      << document.ErrorText();
  EXPECT_EQ(document.Body(), "hello from nginx\n");
  EXPECT_EQ(document.Request().Path(), "/small.bin") << "backslashes become slashes";
}

TEST_F(cHttpSendPeers, FailsWithoutResponse) {
  THttpDocumentOptions options;
  options.ConnectTimeoutMs = 2000;
  THttpGetDocument document(options);
  EXPECT_FALSE(document.Get(PeerUrl(19, "/nobody-listens"), ""));
  EXPECT_EQ(document.ErrorText(), "");
  EXPECT_FALSE(document.Get("ftp://127.0.0.1/x", ""));
  EXPECT_EQ(document.ErrorText(), "");
}

// ---------------------------------------------------------------------------
// THttpGetDocument against the fault server

TEST_F(cHttpSendPeers, FaultServerAnswers) {
  const struct {
    const char* path;
    bool ok;
    std::string bodyOrError;  // the body on success, the start of the error text on failure
    uint32_t noProgressMs = 0;  // 0: the default bound
  } cases[] = {
      {"/split-after-cr", true, "split body"},
      {"/continuation", true, "folded"},
      {"/gzip-capitals", true, PlainText},
      {"/deflate", true, PlainText},
      {"/chunked-extensions", true, PlainText},
      {"/chunked-gzip", true, PlainText},
      {"/no-length", true, PlainText},  // delimited by the server's close
      {"/close-mid-header", false, ""},
      {"/no-status", false, ""},
      {"/bad-chunk-size", false, "Invalid chunk"},
      {"/huge-chunk", false, "Invalid chunk"},
      {"/chunk-without-line-end", false, "Invalid chunk"},
      {"/short-body", false, "Content-Length: 1000\r\n"},
      {"/many-headers", false, "More than 128 header lines"},
      {"/gzip-bomb", false, "Decoded body exceeds 67108864 bytes"},
      {"/bad-content-range", false, "Content-Range Assert 5<>0"},
      {"/redirect-loop", false, "Too many redirects: more than 10"},
      {"/redirect-ftp", false, "Redirect to a URL that is not http: \"ftp://127.0.0.1/elsewhere\""},
      {"/no-such-fault", false, "Content-Type: text/plain\r\n"},
      // A byte every 0.1 s is never silent; it would take 10000 s.
      {"/dl-drip?size=100000", false, "no answer brought 65536 bytes in 1500 ms", 1500},
  };
  for (const auto& c : cases) {
    THttpDocumentOptions options;
    if (c.noProgressMs != 0) options.NoProgressMs = c.noProgressMs;
    THttpGetDocument document(options);
    const bool ok = document.Get(FaultUrl(c.path), "");
    EXPECT_EQ(ok, c.ok) << c.path << " " << document.ErrorText();
    if (c.ok) {
      EXPECT_EQ(document.Body(), c.bodyOrError) << c.path;
    } else {
      EXPECT_TRUE(document.Body().empty()) << c.path;
      EXPECT_TRUE(StartsWith(document.ErrorText(), c.bodyOrError)) << c.path << ": " << document.ErrorText();
      if (c.bodyOrError.empty()) {
        EXPECT_EQ(document.ErrorText(), "") << c.path;
      }
    }
  }
}

TEST_F(cHttpSendPeers, LinesAcrossSegmentsAndFoldedFields) {
  THttpGetDocument split;
  ASSERT_TRUE(split.Get(FaultUrl("/split-after-cr"), ""));
  EXPECT_EQ(split.Response().GetField("X-Split"), "yes");
  EXPECT_EQ(split.Response().ContentLength(), 10);

  THttpGetDocument folded;
  ASSERT_TRUE(folded.Get(FaultUrl("/continuation"), ""));
  EXPECT_EQ(folded.Response().GetField("X-Folded"), "first part second part third part");

  // The same chunked gzip answer cut at random points.
  const std::string text = VariedText();
  for (int seed = 1; seed <= 6; ++seed) {
    THttpGetDocument document;
    ASSERT_TRUE(document.Get(FaultUrl("/random-pieces?seed=" + std::to_string(seed)), "")) << seed;
    EXPECT_EQ(document.Response().GetField("X-Folded"), "one two") << seed;
    EXPECT_EQ(document.Body(), text) << seed;
  }
}

TEST_F(cHttpSendPeers, CorruptGzipRaisesTheInflateError) {
  THttpGetDocument document;
  EXPECT_THROW(document.Get(FaultUrl("/corrupt-gzip"), ""), EInflateError);
  EXPECT_TRUE(document.Body().empty());
}

TEST_F(cHttpSendPeers, RequestOnTheWire) {
  THttpGetDocument document;
  const std::string port = std::to_string(PortBase() + 1);
  ASSERT_TRUE(document.Get("http://user:secret@127.0.0.1:" + port + "/echo-request?name=a b", ""));
  EXPECT_EQ(document.Body(),
            "GET /echo-request?name=a%20b HTTP/1.1\r\n"
            "Authorization: Basic dXNlcjpzZWNyZXQ=\r\n"
            "Host: 127.0.0.1:" + port + "\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.0; Trident/4.0)\r\n"
            "Accept-Language: zh-cn\r\n"
            "Accept-Encoding: gzip, deflate\r\n"
            "Accept: */*\r\n"
            "Connection: close\r\n"
            "\r\n");

  // After a redirect: the new URL's fields, then "Cookie" and "Referer".
  ASSERT_TRUE(document.Get(FaultUrl("/redirect-to-echo"), ""));
  const std::string& text = document.Body();
  EXPECT_TRUE(StartsWith(text, "GET /echo-request HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n")) << text;
  EXPECT_EQ(text.substr(text.find("Connection: close\r\n")),
            "Connection: close\r\nCookie: session=abc\r\nReferer: " + FaultUrl("/redirect-to-echo") + "\r\n\r\n");

  // An https URL without a host goes nowhere, not even in the clear to the
  // address given.
  EXPECT_FALSE(document.Get("https://:" + port + "/echo-request", "127.0.0.1"));
  EXPECT_EQ(document.ErrorText(), "an https:// URL without a host: https://:" + port + "/echo-request");
}

TEST_F(cHttpSendPeers, WatchdogAbortsAPendingConnect) {
  THttpDocumentOptions options;
  options.WatchdogMs = 300;
  options.WatchdogPollMs = 20;
  THttpGetDocument document(options);
  TStopwatch watch;
  EXPECT_FALSE(document.Get(PeerUrl(2, "/never-accepted"), ""));
  EXPECT_GE(watch.Ms(), 250);
  EXPECT_LT(watch.Ms(), 4000) << "the connect itself would wait 10 s";
}

TEST_F(cHttpSendPeers, AbortFromAnotherThread) {
  THttpGetDocument document;
  bool ok = true;
  TStopwatch watch;
  std::thread caller([&] { ok = document.Get(FaultUrl("/stall"), ""); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  document.Abort();
  caller.join();
  EXPECT_FALSE(ok);
  EXPECT_LT(watch.Ms(), 3000) << "a read waits up to 6 s by itself";
  EXPECT_FALSE(document.Get(FaultUrl("/split-after-cr"), "")) << "an aborted document stays aborted";
}
