#pragma once
// The product's layers, lowest first:
//   Base < Platform < Settings < Pub < Com, qtuio < Gui < main.cpp
// A file may use its own layer and the layers below it, never above.

#include <QString>
#include <map>

namespace architecture {

inline const std::map<QString, int> kLayerOfTopFolder = {
    {"Base", 1}, {"Platform", 2}, {"Settings", 3}, {"Pub", 4}, {"Com", 5}, {"qtuio", 5}, {"Gui", 6}, {"main.cpp", 7},
};

// The layer of a path relative to the source root (or to the library's
// object folder, which mirrors it); 0 for paths outside the product.
inline int layerOf(const QString& relativePath) {
  const auto it = kLayerOfTopFolder.find(relativePath.section('/', 0, 0));
  return it == kLayerOfTopFolder.end() ? 0 : it->second;
}

}  // namespace architecture
