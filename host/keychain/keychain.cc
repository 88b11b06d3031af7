#include "keychain/keychain.h"

namespace host::keychain {

Result<std::optional<std::string>> get(const std::string &, const std::string &) {
  return Error{"not implemented"};
}
Status set(const std::string &, const std::string &, const std::string &) {
  return Error{"not implemented"};
}
Status remove(const std::string &, const std::string &) { return Error{"not implemented"}; }

} // namespace host::keychain
