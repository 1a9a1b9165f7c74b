#pragma once
// Internal to the unit: a record's XML children described once, as a table of element name and
// member, and read and written from that one table. The member's type chooses the codec.
#include <pugixml.hpp>
#include <string>
#include <variant>
#include <vector>

#include "base/Currency.h"
#include "base/uQV_Base.h"
#include "receipt/uQvReceipt_Types.h"
#include "receipt/uQvReceipt_Util.h"

namespace uqvreceipt_detail {

template <class T>
struct kXmlField {
  const char* Name;
  std::variant<std::string T::*, Currency T::*, bool T::*, qvReceiptLineAttribute T::*, qvReceiptTaxType T::*,
               qvReceiptPaymentType T::*>
      Member;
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

// Children in table order; a missing child gives the member's default (false for flags).
template <class T>
void ReadFields(T& aRecord, const kXmlFields<T>& aFields, pugi::xml_node aNode) {
  using U = krptUtil;
  for (const kXmlField<T>& f : aFields) {
    std::visit(
        [&](auto aMember) {
          auto& value = aRecord.*aMember;
          using V = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<V, std::string>) value = U::GetNodeValueAsString(aNode, f.Name);
          else if constexpr (std::is_same_v<V, Currency>) value = U::GetNodeValueAsCurrency(aNode, f.Name);
          else if constexpr (std::is_same_v<V, bool>) value = U::GetNodeValueAsBoolean(aNode, f.Name, false);
          else if constexpr (std::is_same_v<V, qvReceiptTaxType>) value = U::DecodeTaxType(U::GetNodeValueAsString(aNode, f.Name));
          else if constexpr (std::is_same_v<V, qvReceiptPaymentType>) value = U::DecodePaymentType(U::GetNodeValueAsString(aNode, f.Name));
          else value = ReadLineAttribute(U::GetNodeValueAsString(aNode, f.Name));
        },
        f.Member);
  }
}

template <class T>
void WriteFields(const T& aRecord, const kXmlFields<T>& aFields, pugi::xml_node aNode) {
  using U = krptUtil;
  for (const kXmlField<T>& f : aFields) {
    std::visit(
        [&](auto aMember) {
          const auto& value = aRecord.*aMember;
          using V = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<V, std::string>) U::AddNode(aNode, f.Name, value);
          else if constexpr (std::is_same_v<V, Currency>) U::AddNode(aNode, f.Name, CurrToDotStr(value));
          else if constexpr (std::is_same_v<V, bool>) U::AddNode(aNode, f.Name, BoolToText(value));
          else if constexpr (std::is_same_v<V, qvReceiptTaxType>) U::AddNode(aNode, f.Name, U::EncodeTaxType(value));
          else if constexpr (std::is_same_v<V, qvReceiptPaymentType>) U::AddNode(aNode, f.Name, U::EncodePaymentType(value));
          else U::AddNode(aNode, f.Name, std::to_string(static_cast<int>(value)));
        },
        f.Member);
  }
}

}  // namespace uqvreceipt_detail
