#pragma once

#include <string>

namespace kiv::test {

// The full path of one of the real IFC sample models, which live in the
// shared folder beside the repository.
inline std::string ifc_sample(const std::string& name) {
  return std::string(KIV_SOURCE_DIR) + "/../shared/ifc/" + name;
}

}  // namespace kiv::test
