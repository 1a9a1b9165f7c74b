#pragma once
// Internal to the unit: a record's XML children described once, as a table of element name and
// member, and read and written from that one table. The member's type chooses the codec.
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/Currency.h"
#include "base/QvDate.h"
#include "base/uQV_Base.h"
#include "receipt/uQvReceipt_Types.h"
#include "receipt/uQvReceipt_Util.h"

namespace uqvreceipt_detail {

// A date-time member that the document carries as a date alone (yyyy-mm-dd); a plain TDateTime
// member is a full date-time.
template <class T>
struct kDateOnly {
  TDateTime T::* Member;
};

template <class T>
struct kXmlField {
  const char* Name;
  std::variant<std::string T::*, Currency T::*, bool T::*, TDateTime T::*, kDateOnly<T>, qvReceiptLineAttribute T::*,
               qvReceiptTaxType T::*, qvReceiptPaymentType T::*, qvReceiptType T::*, qvReceiptCustomerIdType T::*,
               qvReceiptReferenceType T::*>
      Member;
  // A flag whose element is missing reads as this.
  bool FlagDefault = false;
  // Read in place of the codec, for an element with a default or an alternative of its own. It
  // reads only what the codec would have read there, so errors keep the table's order.
  void (*Read)(T& aRecord, pugi::xml_node aNode) = nullptr;
  // Read right after the element of this name rather than at the row's own place: documents
  // written before the row moved name the same element when several are malformed.
  const char* ReadAfter = nullptr;
};

template <class T>
using kXmlFields = std::vector<kXmlField<T>>;

// The line attribute is written as its ordinal ("0" product, "1" service); reading takes that
// and the names.
inline qvReceiptLineAttribute ReadLineAttribute(const std::string& aText) {
  if (aText == "0") return rla_Product;
  if (aText == "1") return rla_Service;
  return krptUtil::DecodeLineAttribute(aText);
}

template <class... F>
struct kOverloaded : F... {
  using F::operator()...;
};
// Spelled out: the compilers we build with do not all deduce an aggregate's arguments.
template <class... F>
kOverloaded(F...) -> kOverloaded<F...>;

template <class T>
void ReadField(T& aRecord, const kXmlField<T>& aField, pugi::xml_node aNode) {
  using U = krptUtil;
  if (aField.Read) {
    aField.Read(aRecord, aNode);
    return;
  }
  const char* name = aField.Name;
  std::visit(kOverloaded{[&](kDateOnly<T> m) { aRecord.*m.Member = U::GetNodeValueAsDate(aNode, name); },
                         [&](auto m) {
                           auto& value = aRecord.*m;
                           using V = std::decay_t<decltype(value)>;
                           if constexpr (std::is_same_v<V, std::string>) value = U::GetNodeValueAsString(aNode, name);
                           else if constexpr (std::is_same_v<V, Currency>) value = U::GetNodeValueAsCurrency(aNode, name);
                           else if constexpr (std::is_same_v<V, bool>) value = U::GetNodeValueAsBoolean(aNode, name, aField.FlagDefault);
                           else if constexpr (std::is_same_v<V, TDateTime>) value = U::GetNodeValueAsDateTime(aNode, name);
                           else if constexpr (std::is_same_v<V, qvReceiptTaxType>) value = U::DecodeTaxType(U::GetNodeValueAsString(aNode, name));
                           else if constexpr (std::is_same_v<V, qvReceiptPaymentType>) value = U::DecodePaymentType(U::GetNodeValueAsString(aNode, name));
                           else if constexpr (std::is_same_v<V, qvReceiptType>) value = U::DecodeReceiptType(U::GetNodeValueAsString(aNode, name));
                           else if constexpr (std::is_same_v<V, qvReceiptCustomerIdType>) value = U::DecodeCustomerIdType(U::GetNodeValueAsString(aNode, name));
                           else if constexpr (std::is_same_v<V, qvReceiptReferenceType>) value = U::DecodeReferenceType(U::GetNodeValueAsString(aNode, name));
                           else value = ReadLineAttribute(U::GetNodeValueAsString(aNode, name));
                         }},
             aField.Member);
}

// Children in table order (a row with ReadAfter right after the row it names); a missing child
// gives the member's default (FlagDefault for flags).
template <class T>
void ReadFields(T& aRecord, const kXmlFields<T>& aFields, pugi::xml_node aNode) {
  for (const kXmlField<T>& f : aFields) {
    if (f.ReadAfter) continue;
    ReadField(aRecord, f, aNode);
    for (const kXmlField<T>& later : aFields)
      if (later.ReadAfter && std::string_view(later.ReadAfter) == f.Name) ReadField(aRecord, later, aNode);
  }
}

// Every child in table order, even when its value is empty.
template <class T>
void WriteFields(const T& aRecord, const kXmlFields<T>& aFields, pugi::xml_node aNode) {
  using U = krptUtil;
  for (const kXmlField<T>& f : aFields) {
    std::visit(kOverloaded{[&](kDateOnly<T> m) { U::AddNode(aNode, f.Name, DateToISO(aRecord.*m.Member)); },
                           [&](auto m) {
                             const auto& value = aRecord.*m;
                             using V = std::decay_t<decltype(value)>;
                             if constexpr (std::is_same_v<V, std::string>) U::AddNode(aNode, f.Name, value);
                             else if constexpr (std::is_same_v<V, Currency>) U::AddNode(aNode, f.Name, CurrToDotStr(value));
                             else if constexpr (std::is_same_v<V, bool>) U::AddNode(aNode, f.Name, BoolToText(value));
                             else if constexpr (std::is_same_v<V, TDateTime>) U::AddNode(aNode, f.Name, DateTimeToISO(false, value));
                             else if constexpr (std::is_same_v<V, qvReceiptTaxType>) U::AddNode(aNode, f.Name, U::EncodeTaxType(value));
                             else if constexpr (std::is_same_v<V, qvReceiptPaymentType>) U::AddNode(aNode, f.Name, U::EncodePaymentType(value));
                             else if constexpr (std::is_same_v<V, qvReceiptType>) U::AddNode(aNode, f.Name, U::EncodeReceiptType(value));
                             else if constexpr (std::is_same_v<V, qvReceiptCustomerIdType>) U::AddNode(aNode, f.Name, U::EncodeCustomerIdType(value));
                             else if constexpr (std::is_same_v<V, qvReceiptReferenceType>) U::AddNode(aNode, f.Name, U::EncodeReferenceType(value));
                             else U::AddNode(aNode, f.Name, std::to_string(static_cast<int>(value)));
                           }},
               f.Member);
  }
}

}  // namespace uqvreceipt_detail
