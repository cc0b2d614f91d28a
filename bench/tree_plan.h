// TreePlan owns the whole synthetic tree as data: every directory, file,
// size and link, drawn from one seed before anything touches the disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvex::bench {

struct PlannedFile {
  std::string name;
  uint64_t size;  // apparent size; the file is made sparse
};

struct PlannedLink {
  std::string name;
  std::string target;  // relative, or pointing at nothing
};

struct PlannedDir {
  int parent;  // index in TreePlan::dirs; -1 for the top
  int depth;   // 0 for the top, whose name is empty
  std::string name;
  std::vector<int> subdirs;  // parents come before their subdirectories
  std::vector<PlannedFile> files;
  std::vector<PlannedLink> links;
};

struct TreePlan {
  std::vector<PlannedDir> dirs;  // dirs[0] is the top (DEST), not an entry
};

// Exactly ENTRIES entries below the top, the same for the same ENTRIES and SEED.
TreePlan MakePlan(uint64_t entries, uint64_t seed);

// A hash of every name, size and target in the plan, to tell whether a tree
// made earlier is still the one the plan describes.
uint64_t Fingerprint(const TreePlan& plan);

}  // namespace tarvex::bench
