#pragma once
// A wallet password as the window holds it between the prompt and the
// service call that uses it: in a buffer that is wiped when the last copy
// goes. Copies share that one buffer.

#include <memory>
#include <string_view>

namespace lumora {
class SecretString;
}

namespace lumora::services {

class Password {
 public:
  explicit Password(std::string_view text);
  [[nodiscard]] std::string_view view() const;

 private:
  std::shared_ptr<const SecretString> secret_;
};

}  // namespace lumora::services
