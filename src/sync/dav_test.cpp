#include "dav.h"

#include <gtest/gtest.h>

namespace {

TEST(Url, ReadsItsPartsAndIsShownWithoutItsUser) {
  std::optional<Url> url = parse_url("HTTPS://alice@Dav.Example.org:8443/u/book/?x#y");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->user, "alice");
  EXPECT_FALSE(url->password);
  EXPECT_EQ(url->host, "dav.example.org");
  EXPECT_EQ(url->port, "8443");
  EXPECT_EQ(url->path, "/u/book/");
  EXPECT_EQ(url->shown(), "https://dav.example.org:8443/u/book/");

  std::optional<Url> ipv6 = parse_url("http://[::1]:5232");
  ASSERT_TRUE(ipv6);
  EXPECT_EQ(ipv6->host, "::1");
  EXPECT_EQ(ipv6->shown(), "http://[::1]:5232/");
}

TEST(Url, KnowsAPasswordItCarries) {
  std::optional<Url> url = parse_url("https://alice:secret@host/");
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->password);
  EXPECT_EQ(url->shown().find("secret"), std::string::npos);
}

TEST(Url, RefusesWhatIsNotHttp) {
  for (const char* text : {"ftp://host/", "host/book", "https://", "https://host:port/", "https://[::1/", "file:///etc"})
    EXPECT_FALSE(parse_url(text)) << text;
}

TEST(Url, LoopbackIsTheOnlyPlaceForPlainHttp) {
  for (const char* host : {"127.0.0.1", "127.1.2.3", "::1", "localhost"}) EXPECT_TRUE(is_loopback(host)) << host;
  for (const char* host : {"127.0.0.1.evil.org", "128.0.0.1", "10.0.0.1", "example.org", "localhost.evil.org"})
    EXPECT_FALSE(is_loopback(host)) << host;
}

TEST(XmlEscaped, EscapesWhatMarkupWouldTake) {
  EXPECT_EQ(xml_escaped("a<b>&\"c\""), "a&lt;b&gt;&amp;&quot;c&quot;");
}

}  // namespace
