#include "multistatus.h"

#include <gtest/gtest.h>

namespace {

constexpr std::size_t Limit = 1 << 20;

Multistatus read(const std::string& body) {
  Failure failure;
  std::optional<Multistatus> answer = read_multistatus(body, Limit, failure);
  EXPECT_TRUE(answer) << failure.reason;
  return answer.value_or(Multistatus());
}

TEST(Multistatus, ReadsAnyPrefixOrTheDefaultNamespace) {
  const std::string prefixed =
      "<?xml version='1.0'?><D:multistatus xmlns:D='DAV:' xmlns:C='urn:ietf:params:xml:ns:carddav'>"
      "<D:response><D:href>/b/1.vcf</D:href><D:propstat><D:prop><D:getetag>\"e1\"</D:getetag>"
      "<C:address-data>BEGIN:VCARD\nEND:VCARD\n</C:address-data></D:prop>"
      "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
      "<D:sync-token>tok-1</D:sync-token></D:multistatus>";
  const std::string plain =
      "<multistatus xmlns='DAV:'><response><href>\n /b/1.vcf </href><propstat><prop><getetag>\"e1\"</getetag>"
      "<address-data xmlns='urn:ietf:params:xml:ns:carddav'>BEGIN:VCARD\nEND:VCARD\n</address-data></prop>"
      "<status>HTTP/1.1 200 OK</status></propstat></response><sync-token>tok-1</sync-token></multistatus>";
  for (const std::string& body : {prefixed, plain}) {
    Multistatus answer = read(body);
    ASSERT_EQ(answer.responses.size(), 1u);
    EXPECT_EQ(answer.responses[0].href, "/b/1.vcf");
    EXPECT_EQ(answer.responses[0].etag, "\"e1\"");
    EXPECT_EQ(answer.responses[0].card, "BEGIN:VCARD\nEND:VCARD\n");
    EXPECT_EQ(answer.responses[0].status, 200);
    EXPECT_EQ(answer.sync_token, "tok-1");
  }
}

TEST(Multistatus, AnElementOfAnotherNamespaceIsNotDavs) {
  Multistatus answer = read(
      "<d:multistatus xmlns:d='DAV:' xmlns:x='urn:other'><d:response><d:href>/b/1.vcf</d:href><d:propstat>"
      "<d:prop><x:getetag>fake</x:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
      "</d:response></d:multistatus>");
  ASSERT_EQ(answer.responses.size(), 1u);
  EXPECT_EQ(answer.responses[0].etag, "");
}

TEST(Multistatus, PropertiesOfAFailedPropstatAreNotTaken) {
  Multistatus answer = read(
      "<d:multistatus xmlns:d='DAV:'><d:response><d:href>/b/</d:href>"
      "<d:propstat><d:prop><d:getetag>\"x\"</d:getetag></d:prop><d:status>HTTP/1.1 404 Not Found</d:status>"
      "</d:propstat><d:propstat><d:prop><d:resourcetype><d:collection/>"
      "<c:addressbook xmlns:c='urn:ietf:params:xml:ns:carddav'/></d:resourcetype></d:prop>"
      "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
      "<d:response><d:href>/b/gone.vcf</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>"
      "</d:multistatus>");
  ASSERT_EQ(answer.responses.size(), 2u);
  EXPECT_EQ(answer.responses[0].etag, "");
  EXPECT_TRUE(answer.responses[0].collection);
  EXPECT_TRUE(answer.responses[0].addressbook);
  EXPECT_EQ(answer.responses[1].status, 404);
}

TEST(Multistatus, ReadsThePrincipalAndTheHomeSet) {
  Multistatus answer = read(
      "<d:multistatus xmlns:d='DAV:' xmlns:c='urn:ietf:params:xml:ns:carddav'><d:response><d:href>/</d:href>"
      "<d:propstat><d:prop><d:current-user-principal><d:href>/u/</d:href></d:current-user-principal>"
      "<c:addressbook-home-set><d:href>/u/books/</d:href><d:href>/u/more/</d:href></c:addressbook-home-set>"
      "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>");
  ASSERT_EQ(answer.responses.size(), 1u);
  EXPECT_EQ(answer.responses[0].href, "/");
  EXPECT_EQ(answer.responses[0].principal, "/u/");
  EXPECT_EQ(answer.responses[0].home_set, (std::vector<std::string>{"/u/books/", "/u/more/"}));
}

TEST(Multistatus, ACardOverTheLimitIsMarkedAndLeftOut) {
  std::string body = "<d:multistatus xmlns:d='DAV:' xmlns:c='urn:ietf:params:xml:ns:carddav'>"
                     "<d:response><d:href>/b/big.vcf</d:href><d:propstat><d:prop><d:getetag>\"b\"</d:getetag>"
                     "<c:address-data>" +
                     std::string(Limit + 1, 'x') +
                     "</c:address-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
                     "<d:response><d:href>/b/small.vcf</d:href><d:propstat><d:prop><c:address-data>ok"
                     "</c:address-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
                     "</d:multistatus>";
  Multistatus answer = read(body);
  ASSERT_EQ(answer.responses.size(), 2u);
  EXPECT_TRUE(answer.responses[0].card_too_large);
  EXPECT_EQ(answer.responses[0].card, "");
  EXPECT_EQ(answer.responses[1].card, "ok");
}

TEST(Multistatus, ReadsTheVersionsTheBookStores) {
  Multistatus answer = read(
      "<d:multistatus xmlns:d='DAV:' xmlns:c='urn:ietf:params:xml:ns:carddav'><d:response><d:href>/b/</d:href>"
      "<d:propstat><d:prop><c:supported-address-data>"
      "<c:address-data-type content-type='text/vcard' version='3.0'/>"
      "<c:address-data-type content-type='application/vcard+json' version='4.0'/>"
      "<c:address-data-type content-type='text/vcard' version='4.0'/>"
      "</c:supported-address-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
      "</d:multistatus>");
  ASSERT_EQ(answer.responses.size(), 1u);
  EXPECT_EQ(answer.responses[0].versions, (std::vector<std::string>{"3.0", "4.0"}));
}

TEST(Multistatus, ReadsTheStoredLengthWhenItIsANumber) {
  for (auto [text, length] : {std::pair{"136", 136LL}, std::pair{" 7 ", 7LL}, std::pair{"12x", -1LL}, std::pair{"", -1LL}}) {
    Multistatus answer = read(std::string("<d:multistatus xmlns:d='DAV:'><d:response><d:href>/b/1.vcf</d:href>"
                                          "<d:propstat><d:prop><d:getcontentlength>") +
                              text + "</d:getcontentlength></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
                                     "</d:propstat></d:response></d:multistatus>");
    ASSERT_EQ(answer.responses.size(), 1u);
    EXPECT_EQ(answer.responses[0].length, length) << text;
  }
}

const std::string TwoCards =
    "<?xml version='1.0'?><D:multistatus xmlns:D='DAV:' xmlns:C='urn:ietf:params:xml:ns:carddav'>"
    "<D:response><D:href>/b/1.vcf</D:href><D:propstat><D:prop><D:getetag>\"e1\"</D:getetag>"
    "<C:address-data>BEGIN:VCARD\r\nFN:Ann &amp; Bob\r\nEND:VCARD\r\n</C:address-data></D:prop>"
    "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
    "<D:response><D:href>/b/2.vcf</D:href><D:propstat><D:prop><D:getetag>\"e2\"</D:getetag>"
    "<C:address-data><![CDATA[BEGIN:VCARD\r\nFN:Cleo <C>\r\nEND:VCARD\r\n]]></C:address-data></D:prop>"
    "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
    "<D:sync-token>tok-2</D:sync-token></D:multistatus>";

// Every response is handed over as soon as its element ends, whatever the
// pieces the body comes in.
TEST(MultistatusReader, HandsEachResponseOverAsItEnds) {
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}, TwoCards.size()}) {
    std::vector<DavResponse> got;
    std::vector<std::size_t> at;  // how much of the body had come when each was handed over
    std::size_t fed = 0;
    MultistatusReader reader(Limit, [&](DavResponse&& response) {
      got.push_back(std::move(response));
      at.push_back(fed);
    });
    for (std::size_t i = 0; i < TwoCards.size(); i += piece) {
      fed = std::min(TwoCards.size(), i + piece);
      ASSERT_TRUE(reader.feed(std::string_view(TwoCards).substr(i, piece))) << reader.why();
    }
    ASSERT_TRUE(reader.finish()) << reader.why();
    ASSERT_EQ(got.size(), 2u) << piece;
    EXPECT_EQ(got[0].card, "BEGIN:VCARD\nFN:Ann & Bob\nEND:VCARD\n");
    EXPECT_EQ(got[1].card, "BEGIN:VCARD\nFN:Cleo <C>\nEND:VCARD\n");
    EXPECT_EQ(got[1].etag, "\"e2\"");
    EXPECT_EQ(got[0].card_bytes, 42) << "the bytes as sent: CRs and the escape";
    EXPECT_EQ(got[1].card_bytes, 37);  // the card as stored
    EXPECT_EQ(reader.sync_token(), "tok-2");
    EXPECT_LE(at[0], TwoCards.find("/b/2.vcf") + piece) << "the first response waited for the second";
  }
}

// What a server sends without end is refused or dropped as it comes, never
// gathered: a card over the limit, a text of another element, a tag.
TEST(MultistatusReader, NeverGathersWhatHasNoEnd) {
  struct Case {
    const char *name, *opening;
    bool refused;
    const char* why;
  };
  const std::string head = "<d:multistatus xmlns:d='DAV:' xmlns:c='urn:ietf:params:xml:ns:carddav'><d:response>";
  for (const Case& c : {Case{"card", "<d:href>/b/1.vcf</d:href><d:propstat><d:prop><c:address-data>", false, ""},
                        Case{"href", "<d:href>", true, "it holds an element's text of more than 64 KiB"},
                        Case{"tag", "<d:", true, "it holds a name, tag or comment of more than 4 MiB"},
                        Case{"attribute", "<d:href x='", true, "it holds a name, tag or comment of more than 4 MiB"},
                        Case{"comment", "<!--", true, "it holds a name, tag or comment of more than 4 MiB"}}) {
    MultistatusReader reader(Limit, [](DavResponse&&) {});
    ASSERT_TRUE(reader.feed(head + c.opening)) << c.name;
    const std::string piece(16 << 10, 'a');
    bool taken = true;
    std::size_t fed = 0;
    for (; taken && fed < (std::size_t{8} << 20); fed += piece.size()) taken = reader.feed(piece);
    EXPECT_EQ(!taken, c.refused) << c.name;
    EXPECT_EQ(reader.why(), c.why) << c.name;
    if (c.refused) {
      EXPECT_LE(fed, MultistatusReader::MostUnread + piece.size()) << c.name;
    }
  }
}

struct RefusedCase {
  const char* name;
  std::string body;
  const char* why;  // the start of it
};
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class RefusedMultistatus : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedMultistatus, SaysWhy) {
  Failure failure;
  EXPECT_FALSE(read_multistatus(GetParam().body, Limit, failure));
  EXPECT_TRUE(failure.reason.starts_with(GetParam().why)) << failure.reason;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedMultistatus,
    ::testing::Values(
        RefusedCase{"NotXml", "Internal Server Error", "not XML"},
        RefusedCase{"Empty", "", "not XML"},
        RefusedCase{"CutShort", "<d:multistatus xmlns:d='DAV:'><d:response>", "not XML"},
        RefusedCase{"OtherRoot", "<html xmlns='DAV:'/>", "not a multistatus"},
        RefusedCase{"MultistatusOfNoNamespace", "<multistatus/>", "not a multistatus"},
        RefusedCase{"Doctype", "<!DOCTYPE d [<!ELEMENT d ANY>]><d:multistatus xmlns:d='DAV:'/>",
                    "it declares a DOCTYPE"},
        RefusedCase{"EntityBomb",
                    "<!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
                    "<m:multistatus xmlns:m='DAV:'>&b;</m:multistatus>",
                    "it declares a DOCTYPE"},
        RefusedCase{"ExternalEntity", "<!DOCTYPE m SYSTEM \"file:///etc/passwd\"><m/>", "it declares a DOCTYPE"},
        RefusedCase{"UndeclaredEntity", "<d:multistatus xmlns:d='DAV:'>&x;</d:multistatus>", "not XML"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
