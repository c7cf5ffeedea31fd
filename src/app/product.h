#pragma once

// The product's names as every window, message and record gives them.
namespace qm::app {

inline constexpr char kProductName[] = "Quellmark";
inline constexpr char kFullProductName[] = "Quellmark 2005";

}  // namespace qm::app
