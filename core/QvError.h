#pragma once
// The one failure type of the library: an English message for the host. The export layer
// catches it (and anything else) and turns it into the response's error text.
#include <stdexcept>
#include <string>

class EQvError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
