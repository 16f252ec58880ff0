#include "dav_store.h"

#include "carddav.h"
#include "fetch.h"
#include "listing.h"

namespace {

class DavStore final : public CardStore {
 public:
  DavStore(const Url& book, long silence, const volatile std::sig_atomic_t* stop)
      : server_(book, silence, stop), stop_(stop) {}

  [[nodiscard]] const std::string& path() const override { return server_.book().path; }
  std::optional<Listing> list(const std::string& token, StoreAnswer& refused) override {
    return list_book(server_, token, refused);
  }
  std::unordered_map<std::string, CardText> read(const std::vector<std::string>& paths) override {
    return multiget(server_, paths, stop_);
  }
  StoreAnswer get(const std::string& path) override { return store_answer(server_.get(path)); }
  StoreAnswer put(const std::string& path, const std::string& card, const std::string& if_match) override {
    return store_answer(server_.put(path, card, if_match));
  }
  StoreAnswer remove(const std::string& path, const std::string& if_match) override {
    return store_answer(server_.remove(path, if_match));
  }

 private:
  Server server_;
  const volatile std::sig_atomic_t* stop_;
};

}  // namespace

std::unique_ptr<CardStore> dav_store(const Url& book, long silence, const volatile std::sig_atomic_t* stop) {
  return std::make_unique<DavStore>(book, silence, stop);
}
