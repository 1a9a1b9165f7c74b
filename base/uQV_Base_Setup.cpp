// Settings registry and wait window state.
#include "base/uQV_Base.h"

namespace {

// Scans the list from the front with SameText, so lookups ignore case and cost one comparison per
// entry. As a template it also takes the const list in GetValue, where it yields a const_iterator.
template <typename List>
auto FindEntry(List& aList, const std::string& aName) {
  for (auto it = aList.begin(); it != aList.end(); ++it)
    if (SameText(it->fName, aName)) return it;
  return aList.end();
}

}  // namespace

void tQV_Setup::Define(const std::string& aName) {
  // Defining a name twice, even in a different case, changes nothing: the first entry keeps its
  // name and its value.
  if (FindEntry(fList, aName) == fList.end()) fList.push_back({aName, {}});
}

std::any tQV_Setup::GetValue(const std::string& aName) const {
  auto it = FindEntry(fList, aName);
  // Undefined and absent names give the same empty std::any.
  return it == fList.end() ? std::any() : it->fValue;
}

void tQV_Setup::SetValue(const std::string& aName, std::any aValue) {
  auto it = FindEntry(fList, aName);
  if (it == fList.end())
    fList.push_back({aName, std::move(aValue)});
  else
    it->fValue = std::move(aValue);
}

tQV_Wait::tQV_Wait() { SetText(""); }

void tQV_Wait::SetText(const std::string& aText) {
  // While the application object is being built there is no language yet.
  tQV_Application* app = gApplication;
  // Any language other than "en", in any case ("EN" counts as "en"), gets the Italian text.
  fLabel = app && AsciiLower(app->Language()) == "en" ? fText_EN : fText_IT;
  if (!aText.empty()) fLabel += "\n" + aText;
}

void tQV_Wait::Start(const std::string& aText) {
  SetText(aText);
  fStarted = true;
  fHidden = false;
}

void tQV_Wait::Stop() {
  fStarted = false;
  fHidden = false;
}

// Hide acts only on a started window, and Show only after a Hide, so a Stop between them makes the
// Show do nothing.
void tQV_Wait::Hide() {
  if (fStarted) {
    fStarted = false;
    fHidden = true;
  }
}

void tQV_Wait::Show() {
  if (fHidden) {
    fStarted = true;
    fHidden = false;
  }
}
