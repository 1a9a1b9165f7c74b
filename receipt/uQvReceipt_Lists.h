#pragma once
// Owning lists and custom attributes shared by the receipt classes.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// An ordered list that owns its items: removing or clearing destroys them.
template <class T>
class kOwningList {
public:
  kOwningList() = default;
  kOwningList(const kOwningList&) = delete;
  kOwningList& operator=(const kOwningList&) = delete;
  virtual ~kOwningList() = default;

  // Takes ownership and returns the item for further use by the caller.
  T* Add(std::unique_ptr<T> aItem) {
    fItems.push_back(std::move(aItem));
    return fItems.back().get();
  }
  size_t Count() const { return fItems.size(); }
  bool Empty() const { return fItems.empty(); }
  T* operator[](size_t aIndex) const { return fItems.at(aIndex).get(); }
  void Delete(size_t aIndex) { fItems.erase(fItems.begin() + static_cast<std::ptrdiff_t>(aIndex)); }
  void Clear() { fItems.clear(); }

  auto begin() const { return fItems.begin(); }
  auto end() const { return fItems.end(); }

private:
  std::vector<std::unique_ptr<T>> fItems;
};

// name=value entries in order. Names compare without regard to (ASCII) letter case.
class kReceiptCustomAttributes {
public:
  struct Entry {
    std::string Name;
    std::string Value;
  };

  const std::vector<Entry>& Entries() const { return fEntries; }
  size_t Count() const { return fEntries.size(); }
  // "name=value" of entry aIndex.
  std::string Text(size_t aIndex) const;

  std::string Get(std::string_view aName) const;
  bool Exists(std::string_view aName) const;
  // Sets the value of the first entry with that name, adding one when absent; an empty value
  // removes the entry.
  void Set(std::string_view aName, std::string_view aValue);
  // Appends an entry as it stands, duplicates included (the XML reader's way).
  void Add(std::string aName, std::string aValue);
  void Clear() { fEntries.clear(); }

private:
  std::vector<Entry> fEntries;
};

// The three custom-attribute operations of lines, tax lines and payments.
class kCustomAttributeHolder {
public:
  std::string GetCustomAttribute(std::string_view aName) const { return fCustomAttributes.Get(aName); }
  bool CustomAttributeExists(std::string_view aName) const { return fCustomAttributes.Exists(aName); }
  void SetCustomAttribute(std::string_view aName, std::string_view aValue) { fCustomAttributes.Set(aName, aValue); }
  const kReceiptCustomAttributes& CustomAttributes() const { return fCustomAttributes; }
  kReceiptCustomAttributes& CustomAttributesRW() { return fCustomAttributes; }

protected:
  kReceiptCustomAttributes fCustomAttributes;
};
