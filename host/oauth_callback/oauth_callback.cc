#include "oauth_callback/oauth_callback.h"

namespace host::oauth_callback {

void await_callback(std::uint16_t, std::chrono::milliseconds, Done done) {
  done(Error{"not implemented"});
}

} // namespace host::oauth_callback
