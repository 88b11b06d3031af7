#include "http/http.h"

namespace host::http {

void get_json(std::string, std::optional<std::string>, Done done) {
  done(Error{"not implemented"});
}
void post_json(std::string, std::optional<std::string>, json, Done done) {
  done(Error{"not implemented"});
}
void post_form(std::string, std::optional<std::string>, Form, Done done) {
  done(Error{"not implemented"});
}

} // namespace host::http
