#pragma once

#include <string>

namespace kiv::test {

// The full path of one of the real IFC sample models in tests/data/ifc.
inline std::string ifc_sample(const std::string& name) {
  return std::string(KIV_SOURCE_DIR) + "/tests/data/ifc/" + name;
}

}  // namespace kiv::test
