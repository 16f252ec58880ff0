#include "dav_store.h"

#include "carddav.h"
#include "fetch.h"
#include "listing.h"
#include "state.h"

namespace {

class DavStore final : public CardStore {
 public:
  DavStore(const Url& book, long silence, const volatile std::sig_atomic_t* stop)
      : server_(book, silence, stop), stop_(stop) {}

  [[nodiscard]] const std::string& path() const override { return server_.book().path; }
  std::optional<Listing> list(const std::string& token, StoreAnswer& refused) override {
    std::optional<Listing> listing = list_book(server_, token, refused.failure);
    if (!listing) {
      refused.status = refused.failure.code;
      refused.failure.what = "cannot list", refused.failure.name = server_.book().shown();
    }
    return listing;
  }
  CardTexts read(const std::vector<std::string>& paths) override {
    return multiget(server_, paths, versions(), stop_);
  }
  // A book that stores several versions may convert what GET gives: the
  // card is then read as the multiget reads it, in the form it is stored.
  StoreAnswer get(const std::string& path) override {
    if (versions().size() < 2) return store_answer(server_.get(path), "cannot read", path);
    CardTexts texts = multiget(server_, {path}, versions(), stop_);
    std::unordered_map<std::string, CardText>& read = texts.cards;
    auto card = read.find(href_key(path));
    if (card == read.end() || card->second.kind == CardText::Failed)
      return {0, "", {"cannot read", path, "it cannot be read", 0}, "", texts.unanswered};
    if (card->second.kind == CardText::Gone) return {404, "", {"cannot read", path, "the server answered 404", 404}, ""};
    return {200, std::move(card->second.etag), {}, std::move(card->second.text)};
  }
  StoreAnswer put(const std::string& path, const std::string& card, const std::string& if_match) override {
    return store_answer(server_.put(path, card, if_match), "cannot write", path);
  }
  StoreAnswer remove(const std::string& path, const std::string& if_match) override {
    return store_answer(server_.remove(path, if_match), "cannot write", path);
  }

 private:
  // The vCard versions the book stores, asked once.
  const std::vector<std::string>& versions() {
    if (!versions_) versions_ = stored_versions(server_);
    return *versions_;
  }

  Server server_;
  const volatile std::sig_atomic_t* stop_;
  std::optional<std::vector<std::string>> versions_;
};

}  // namespace

std::unique_ptr<CardStore> dav_store(const Url& book, long silence, const volatile std::sig_atomic_t* stop) {
  return std::make_unique<DavStore>(book, silence, stop);
}
