#pragma once
// The notices of the libraries linked into the engine, with the versions
// found at run time (CP932). The text holds no '%': it goes through the
// reporters' formatting.
#include <string>

namespace orv {

const std::string& LicenseNoticeText();

}  // namespace orv
