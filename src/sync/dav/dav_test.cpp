#include "dav.h"

#include <gtest/gtest.h>

#include <cerrno>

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
  EXPECT_EQ(url->kept(), "https://alice@dav.example.org:8443/u/book/");
  EXPECT_EQ(parse_url(url->kept())->user, "alice");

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

TEST(Url, DotSegmentsAreResolved) {
  struct Case {
    const char *path, *resolved;
  };
  for (Case c : {Case{"/book/..", "/"}, Case{"/book/.", "/book/"}, Case{"/book/%2e%2E", "/"},
                 Case{"/book/%2E/a.vcf", "/book/a.vcf"}, Case{"/book/x/../a.vcf", "/book/a.vcf"},
                 Case{"/book/./a.vcf", "/book/a.vcf"}, Case{"/..", "/"}, Case{"/a/b/../../../c", "/c"},
                 Case{"/a/b/..", "/a/"}, Case{"/book/", "/book/"}, Case{"/", "/"}, Case{"/book/...vcf", "/book/...vcf"},
                 Case{"/book/.a", "/book/.a"}, Case{"/book/..a/", "/book/..a/"}, Case{"/book//a", "/book//a"},
                 Case{"/book/%2e%2e%2f", "/book/%2e%2e%2f"}})
    EXPECT_EQ(without_dot_segments(c.path), c.resolved) << c.path;
  std::optional<Url> url = parse_url("http://127.0.0.1:5232/book/../other/");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->path, "/other/");
}

struct NetrcCase {
  const char* name;
  const char* text;
  const char* user;  // asked for, from the URL
  bool found;
  const char *login, *password;
};
void PrintTo(const NetrcCase& c, std::ostream* out) { *out << c.name; }

class Netrc : public ::testing::TestWithParam<NetrcCase> {};

TEST_P(Netrc, GivesTheLineForTheHostAndUser) {
  const NetrcCase& c = GetParam();
  Login login = netrc_login(c.text, "dav.example.org", c.user);
  EXPECT_TRUE(login.file_read);
  EXPECT_EQ(login.found, c.found);
  EXPECT_EQ(login.user, c.login);
  EXPECT_EQ(login.password, c.password);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Netrc,
    ::testing::Values(
        NetrcCase{"OneLine", "machine dav.example.org login ann password s3cret\n", "", true, "ann", "s3cret"},
        NetrcCase{"HostInAnyCase", "machine DAV.Example.ORG login ann password pw", "", true, "ann", "pw"},
        NetrcCase{"OverSeveralLines", "machine other.org login x password y\nmachine dav.example.org\n  login ann\n"
                                      "  password pw\n",
                  "", true, "ann", "pw"},
        NetrcCase{"FirstOfTwoForTheHost", "machine dav.example.org login ann password a\n"
                                          "machine dav.example.org login tester password t\n",
                  "", true, "ann", "a"},
        NetrcCase{"TheUrlsUser", "machine dav.example.org login ann password a\n"
                                 "machine dav.example.org login tester password t\n",
                  "tester", true, "tester", "t"},
        NetrcCase{"TheUrlsUserHasNoLine", "machine dav.example.org login ann password a\n", "tester", false, "tester",
                  ""},
        NetrcCase{"NoLineForTheHost", "machine other.org login ann password a\n", "", false, "", ""},
        NetrcCase{"DefaultAfterEveryMachine", "default login any password d\nmachine dav.example.org login ann password a",
                  "", true, "ann", "a"},
        NetrcCase{"DefaultWhenNoMachine", "machine other.org login x password y\ndefault login any password d", "",
                  true, "any", "d"},
        NetrcCase{"PasswordBeforeLogin", "machine dav.example.org password pw login ann", "", true, "ann", "pw"},
        NetrcCase{"Quoted", "machine dav.example.org login \"ann b\" password \"a \\\"q\\\" \\\\ b\"", "", true,
                  "ann b", "a \"q\" \\ b"},
        NetrcCase{"CommentLine", "# machine dav.example.org login evil password e\nmachine dav.example.org login ann "
                                 "password pw",
                  "", true, "ann", "pw"},
        NetrcCase{"MacroBodySkipped", "macdef init\nmachine dav.example.org login evil password e\n\n"
                                      "machine dav.example.org login ann password pw\n",
                  "", true, "ann", "pw"},
        NetrcCase{"AccountSkipped", "machine dav.example.org account login login ann password pw", "", true, "ann",
                  "pw"},
        NetrcCase{"CrLf", "machine dav.example.org\r\nlogin ann\r\npassword pw\r\n", "", true, "ann", "pw"},
        NetrcCase{"Empty", "", "", false, "", ""}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(RefusedLogin, SaysWhetherALineWasFoundAndUsed) {
  Login none;
  none.file = "~/.netrc", none.error = ENOENT;
  EXPECT_EQ(refused_login_advice("127.0.0.1", none),
            "127.0.0.1 refused the login (401): there is no ~/.netrc; put a line for 127.0.0.1 in it");
  Login unreadable;
  unreadable.file = "/x/netrc", unreadable.error = EACCES;
  EXPECT_EQ(refused_login_advice("127.0.0.1", unreadable),
            "127.0.0.1 refused the login (401): /x/netrc cannot be read: Permission denied");
  Login no_line = netrc_login("machine other login a password b", "127.0.0.1", "");
  no_line.file = "~/.netrc";
  EXPECT_EQ(refused_login_advice("127.0.0.1", no_line),
            "127.0.0.1 refused the login (401): ~/.netrc has no line for 127.0.0.1; put one there");
  Login no_user_line = netrc_login("machine 127.0.0.1 login a password b", "127.0.0.1", "tester");
  no_user_line.file = "~/.netrc";
  EXPECT_EQ(refused_login_advice("127.0.0.1", no_user_line),
            "127.0.0.1 refused the login (401): ~/.netrc has no line for 127.0.0.1 with the login tester; put one there");
  Login used = netrc_login("machine 127.0.0.1 login tester password wrong", "127.0.0.1", "");
  used.file = "/home/t/.netrc";
  EXPECT_EQ(refused_login_advice("127.0.0.1", used),
            "127.0.0.1 refused the login of tester (401) from the line for 127.0.0.1 in /home/t/.netrc; check its "
            "password");
}

TEST(XmlEscaped, EscapesWhatMarkupWouldTake) {
  EXPECT_EQ(xml_escaped("a<b>&\"c\""), "a&lt;b&gt;&amp;&quot;c&quot;");
}

}  // namespace
