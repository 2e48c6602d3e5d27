#pragma once
// Objects kept per browser: browser id -> (id -> object). An inner map that becomes empty goes with
// its browser entry. Not thread-safe: its owner keeps it on one thread.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>

namespace cefclient::browser {

template <class IdType, class ObjectType>
class CefBrowserInfoMap {
 public:
  using ObjectPtr = std::shared_ptr<ObjectType>;
  // Called once per entry; returns whether to go on. Setting *remove erases the entry; the visitor
  // keeps the object alive by copying the pointer.
  using Visitor = std::function<bool(int browserId, IdType id, const ObjectPtr& object, bool* remove)>;

  void Add(int browserId, IdType id, ObjectPtr object) { map_[browserId][id] = std::move(object); }

  void Find(int browserId, IdType id, const Visitor& visitor) {
    const auto browser = map_.find(browserId);
    if (browser == map_.end()) return;
    const auto entry = browser->second.find(id);
    if (entry == browser->second.end()) return;
    bool remove = false;
    const ObjectPtr object = entry->second;  // survives its removal
    visitor(browserId, id, object, &remove);
    if (!remove) return;
    browser->second.erase(entry);
    if (browser->second.empty()) map_.erase(browser);
  }

  // Every entry of one browser; a false answer stops the visit.
  void FindAll(int browserId, const Visitor& visitor) {
    const auto browser = map_.find(browserId);
    if (browser != map_.end()) VisitBrowser(browser, visitor);
  }

  void FindAll(const Visitor& visitor) {
    for (auto browser = map_.begin(); browser != map_.end();) {
      auto next = std::next(browser);
      if (!VisitBrowser(browser, visitor)) return;
      browser = next;
    }
  }

  std::size_t size(int browserId) const {
    const auto browser = map_.find(browserId);
    return browser == map_.end() ? 0 : browser->second.size();
  }

  std::size_t size() const {
    std::size_t total = 0;
    for (const auto& [id, inner] : map_) total += inner.size();
    return total;
  }

  void clear() { map_.clear(); }

 private:
  using InnerMap = std::map<IdType, ObjectPtr>;
  using OuterMap = std::map<int, InnerMap>;

  // False when the visitor asked to stop. Erases the browser entry once it is empty.
  bool VisitBrowser(typename OuterMap::iterator browser, const Visitor& visitor) {
    bool goOn = true;
    for (auto entry = browser->second.begin(); goOn && entry != browser->second.end();) {
      bool remove = false;
      const ObjectPtr object = entry->second;
      goOn = visitor(browser->first, entry->first, object, &remove);
      entry = remove ? browser->second.erase(entry) : std::next(entry);
    }
    if (browser->second.empty()) map_.erase(browser);
    return goOn;
  }

  OuterMap map_;
};

}  // namespace cefclient::browser
