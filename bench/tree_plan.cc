/*
 * Plans the synthetic tree in memory from an entry count and a seed. Planner::Run splits the count
 * into directories, files and links. It grows directories by weighted preferential attachment
 * through WeightTree, splices in a few deep chains, spreads file counts by fixed large shares plus
 * Pareto weights, then names files and links. All draws come from one Random in a fixed order, so
 * a count and seed always give the same TreePlan. Directory 0 is the root with parent -1, and each
 * index is a position in plan.dirs, so a child always follows its parent.
 */
#include "bench/tree_plan.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <utility>

#include "bench/random.h"

namespace tarvex::bench {

namespace {

// Sizes at or above this, 64 GiB, are clipped to it.
constexpr uint64_t kMaxFileSize = uint64_t{64} << 30;

// Directory names as they come in home folders, source trees and /usr.
constexpr const char* kDirWords[] = {
    "src", "include", "lib", "lib64", "share", "doc", "man1", "man3", "locale", "LC_MESSAGES",
    "icons", "hicolor", "48x48", "scalable", "apps", "python3.11", "dist-packages",
    "site-packages", "__pycache__", "node_modules", "tests", "fixtures", "build", "assets",
    "images", "fonts", "themes", "config", "scripts", "vendor", "third_party", "internal",
    "Documents", "Downloads", "Pictures", "Music", "Videos", "Desktop", "Projects", "Archive",
    "backups", "2019", "2020", "2021", "2022", "2023", "2024", "en_US", "de", "fr", "ja",
    "zh_CN", "x86_64-linux-gnu", "plugins", "modules", "templates", "static", "migrations",
    "logs", ".git", "objects", "refs", "hooks", ".cache", ".config", "tmp", "old", "misc",
    "data", "examples", "resources", "components", "handlers", "models", "views", "utils",
    "api", "v2", "generated", "release", "debug", "Camera Roll", "Screenshots", "Invoices",
};

// Names a careless tool would mangle: non-ASCII, spaces, markup and quoting
// characters, a backslash.
constexpr const char* kOddNames[] = {
    "Größe & Maße", "Отчёт за год", "写真 2020", "📷 camera roll", "rock & roll", "<tmp>",
    "a > b", "say \"hi\"", "don't touch", "C:\\Users\\me", "naïve résumé", "Ταχυδρομείο",
    "한글 문서", "déjà vu", "x&y<z>", "  two  spaces", "Ωmega ∞", "ends with space ",
    "100% done", "tab\\t is text", "Æble ørred", "emoji 🎉🎈", "¿qué?", "日本語のテキスト",
};

constexpr const char* kFileWords[] = {
    "main", "util", "index", "parser", "config", "server", "client", "handler", "model",
    "view", "test", "helper", "common", "types", "module", "loader", "render", "engine",
    "report", "notes", "invoice", "draft", "summary", "backup", "export", "import", "data",
    "record", "sample", "frame", "track", "chunk", "object", "session", "cache", "worker",
};

constexpr const char* kDocWords[] = {
    "Meeting notes", "Quarterly report", "Budget", "Invoice", "Letter to", "Travel plan",
    "Übersicht", "Résumé", "Contract draft", "Tax return", "Recipe", "Presentation",
    "Projektplan", "Заметки", "Lecture", "Thesis chapter", "Photo album", "Scan",
};

constexpr const char* kCodeExts[] = {"c", "h", "cc", "hpp", "py", "js", "ts", "rs", "go",
                                     "java", "rb", "sh", "json", "yaml", "md", "txt"};
constexpr const char* kDocExts[] = {"pdf", "docx", "odt", "xlsx", "pptx", "txt", "png", "jpg"};
constexpr const char* kAnyExts[] = {"txt", "dat", "bin", "json", "xml", "html", "gz", "zip",
                                    "jpg", "png", "mp3", "mp4", "log", "csv", "so", "o"};

// One draw picks a uniform member; N is deduced from the array's type.
template <size_t N>
const char* Pick(Random& r, const char* const (&list)[N]) {
  return list[r.Below(N)];
}

// Pads with zeros but never truncates: Digits(42, 4) is 0042, Digits(12345, 4) is 12345.
std::string Digits(uint64_t v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llu", width, static_cast<unsigned long long>(v));
  return buf;
}

// One draw per digit, so a 38-digit name costs 38 draws.
std::string Hex(Random& r, int digits) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < digits; ++i) s += kHex[r.Below(16)];
  return s;
}

// Sums of non-negative integer weights by prefix, to draw an index with
// probability proportional to its weight in O(log n).
class WeightTree {
 public:
  // One-based Fenwick tree: t_[i] sums a range of weights ending at index i - 1; t_[0] stays
  // unused.
  explicit WeightTree(size_t n) : t_(n + 1, 0) {}
  void Add(size_t i, int64_t delta) {
    // i & (~i + 1) is the lowest set bit of i; adding it visits each node covering the index, e.g.
    // index 2 updates t_[3], then t_[4], then t_[8] while they exist.
    for (++i; i < t_.size(); i += i & (~i + 1)) t_[i] += delta;
  }
  int64_t Total() const {
    int64_t s = 0;
    // Walks down by lowest set bits from the last node: with five weights, t_[5] plus t_[4] cover
    // them all.
    for (size_t i = t_.size() - 1; i > 0; i -= i & (~i + 1)) s += t_[i];
    return s;
  }
  // The index whose weight covers TARGET, 0 <= TARGET < Total().
  size_t Find(int64_t target) const {
    // Binary lifting from the largest power of two below t_.size(), skipping each prefix whose sum
    // is at most TARGET. With weights 3 and 5, target 4 passes t_[1] = 3 and returns 1; target 2
    // returns 0. An index of weight zero is never returned.
    size_t pos = 0, step = 1;
    while (step * 2 < t_.size()) step *= 2;
    for (; step > 0; step /= 2) {
      if (pos + step < t_.size() && t_[pos + step] <= target) {
        pos += step;
        target -= t_[pos];
      }
    }
    return pos;
  }

 private:
  std::vector<int64_t> t_;
};

// Used once: Run moves the plan out, and the plan depends on the order in which helpers draw from
// rng_.
class Planner {
 public:
  Planner(uint64_t entries, uint64_t seed) : n_(static_cast<int64_t>(entries)), rng_(seed) {}

  TreePlan Run() {
    // No links below 100 entries, else one per 5000 within 3 to 200: 500000 entries give 100.
    int64_t links = n_ < 100 ? 0 : std::clamp<int64_t>(n_ / 5000, 3, 200);
    // About 9 % directories, none for a single entry: 500000 entries give 45000.
    int64_t dirs = n_ < 2 ? 0 : std::max<int64_t>(1, n_ * 9 / 100);
    // Keeps files non-negative: 10 entries give 0 links, 1 directory, 9 files.
    dirs = std::min(dirs, n_ - links);
    int64_t files = n_ - dirs - links;

    // Room for the root, added next as index 0, and every planned directory.
    weights_ = WeightTree(static_cast<size_t>(dirs) + 1);
    AddDir(-1);
    std::vector<int> chain_lengths = ChainLengths(dirs);
    int64_t reserved = 0;
    // A chain starts at depth 3 to 5 and runs to its length, so it needs at most len - 3
    // directories; those are held back from the first growth, which must come first to give chains
    // their starting points.
    for (int len : chain_lengths) reserved += len - 3;
    GrowDirs(std::max<int64_t>(0, dirs - reserved));
    std::vector<int> bottoms = AddChains(chain_lengths, dirs);
    // Tops up to exactly DIRS non-root directories, covering whatever the chains fell short of.
    GrowDirs(dirs - static_cast<int64_t>(plan_.dirs.size() - 1));
    CountFiles(files, bottoms);
    MakeFiles();
    MakeLinks(links);
    return std::move(plan_);
  }

 private:
  int AddDir(int parent) {
    int i = static_cast<int>(plan_.dirs.size());
    PlannedDir d;
    d.parent = parent;
    d.depth = parent < 0 ? 0 : plan_.dirs[parent].depth + 1;
    // used_ grows with plan_.dirs: used_[i] holds every name in directory i, subdirectories, files
    // and links alike.
    used_.emplace_back();
    if (parent >= 0) {
      d.name = Unique(parent, [this] { return DirName(); });
      plan_.dirs[parent].subdirs.push_back(i);
      // A directory weighs its depth preference times one plus its subdirectory count, so each
      // child makes another likelier: a root with two subdirectories weighs 3 * 3 = 9.
      weights_.Add(parent, DepthPreference(plan_.dirs[parent].depth));
    }
    weights_.Add(i, DepthPreference(d.depth));
    plan_.dirs.push_back(std::move(d));
    return i;
  }

  // How readily a directory at DEPTH takes a new subdirectory, per subdirectory
  // it has already (the rich get richer: fan-out is heavy-tailed). Chosen so
  // that most entries sit at depth 3 to 10.
  static int64_t DepthPreference(int depth) {
    // From depth 15 the weight is 0, so GrowDirs never picks such a parent; directories below
    // depth 15 come only from AddChains.
    static constexpr int64_t kByDepth[] = {3, 5, 5, 5, 5, 5, 5, 5, 5, 4, 4, 3, 2, 1, 1};
    return depth < 15 ? kByDepth[depth] : 0;
  }

  void GrowDirs(int64_t count) {
    for (int64_t k = 0; k < count; ++k) {
      // A uniform draw in [0, total) mapped through Find picks a parent in proportion to its
      // weight; with no weight at all the root is taken.
      int64_t total = weights_.Total();
      int parent = total > 0 ? static_cast<int>(weights_.Find(static_cast<int64_t>(
                                   rng_.Below(static_cast<uint64_t>(total)))))
                             : 0;
      AddDir(parent);
    }
  }

  // A few long chains of single subdirectories, as in package and build trees.
  std::vector<int> ChainLengths(int64_t dirs) {
    std::vector<int> lengths;
    // No chains below 1000 directories, then one more per 12000 up to five: 45000 directories give
    // four, the first 30 deep, the others 16 to 28.
    int64_t chains = dirs < 1000 ? 0 : std::min<int64_t>(5, 1 + dirs / 12000);
    for (int64_t c = 0; c < chains; ++c) lengths.push_back(c == 0 ? 30 : 16 + rng_.Below(13));
    return lengths;
  }

  std::vector<int> AddChains(const std::vector<int>& lengths, int64_t dirs) {
    std::vector<int> starts, bottoms;
    // Starting points are the directories at depth 3 to 5 grown so far; without any, chains hang
    // from the root.
    for (size_t i = 1; i < plan_.dirs.size(); ++i) {
      if (plan_.dirs[i].depth >= 3 && plan_.dirs[i].depth <= 5) starts.push_back(i);
    }
    for (int len : lengths) {
      int d = starts.empty() ? 0 : starts[rng_.Below(starts.size())];
      // Adds one subdirectory below the last until the depth equals LEN or the budget is spent, so
      // a chain can stop short; its last directory is its bottom.
      while (plan_.dirs[d].depth < len && static_cast<int64_t>(plan_.dirs.size()) - 1 < dirs) {
        d = AddDir(d);
      }
      bottoms.push_back(d);
    }
    return bottoms;
  }

  // How many files each directory gets: a heavy tail, a few directories with
  // thousands, some with none.
  void CountFiles(int64_t files, const std::vector<int>& chain_bottoms) {
    size_t nd = plan_.dirs.size();
    counts_.assign(nd, 0);
    int64_t fixed = 0;
    // Two files at each chain bottom while the budget allows, so the deepest directories hold
    // files.
    for (int b : chain_bottoms) {
      if (fixed + 2 <= files) {
        counts_[b] += 2;
        fixed += 2;
      }
    }
    // From 2000 files, three directories at depth 2 to 5 get n / 100, n / 200 and n / 400 files:
    // 5000, 2500 and 1250 for 500000 entries. A directory drawn twice gets both shares.
    if (files >= 2000 && nd > 1) {
      std::vector<int> candidates;
      for (size_t i = 1; i < nd; ++i) {
        if (plan_.dirs[i].depth >= 2 && plan_.dirs[i].depth <= 5) candidates.push_back(i);
      }
      if (candidates.empty()) candidates.push_back(1);
      for (int64_t share : {n_ / 100, n_ / 200, n_ / 400}) {
        counts_[candidates[rng_.Below(candidates.size())]] += share;
        fixed += share;
      }
    }
    // Each directory's share of the remaining files: the root 0.5, a leaf 0 with chance 0.07,
    // otherwise a Pareto weight capped at 100, halved when it has subdirectories.
    std::vector<double> cumulative(nd);
    double total = 0;
    for (size_t i = 0; i < nd; ++i) {
      double w;
      if (i == 0) {
        w = 0.5;
      } else if (plan_.dirs[i].subdirs.empty() && rng_.Chance(0.07)) {
        w = 0;  // stays empty
      } else {
        w = std::min(rng_.Pareto(1, 1.3), 100.0);
        if (!plan_.dirs[i].subdirs.empty()) w *= 0.5;
      }
      total += w;
      cumulative[i] = total;
    }
    for (int64_t k = fixed; k < files; ++k) {
      double u = rng_.Uniform() * total;
      // The first directory whose running total exceeds U wins, so a zero weight is never drawn:
      // weights 0.5, 0, 2 give totals 0.5, 0.5, 2.5, and U = 0.5 lands on index 2. The min keeps
      // the index inside the table.
      size_t i = std::upper_bound(cumulative.begin(), cumulative.end(), u) - cumulative.begin();
      counts_[std::min(i, nd - 1)] += 1;
    }
  }

  void MakeFiles() {
    for (size_t i = 0; i < plan_.dirs.size(); ++i) {
      // One naming style of eight per directory, shared by all its files.
      int style = static_cast<int>(rng_.Below(8));
      // Numbered names in one folder start from one number, as a camera's do.
      uint64_t base = rng_.Below(9000);
      auto& files = plan_.dirs[i].files;
      files.reserve(counts_[i]);
      // Numbered from 1, so numbers in one directory run base + 1, base + 2 and on.
      for (int64_t k = 1; k <= counts_[i]; ++k) {
        std::string name = Unique(i, [&] {
          // The condition is drawn before its branch, keeping the order fixed; 3 % of files get an
          // odd name.
          return rng_.Chance(0.03) ? OddName(k) : FileName(style, base + k);
        });
        // The size is drawn only after the name, Unique's retries included.
        files.push_back({std::move(name), FileSize()});
        // Recorded as (directory, index) for MakeLinks to target.
        all_files_.emplace_back(i, files.size() - 1);
      }
    }
  }

  void MakeLinks(int64_t links) {
    static constexpr const char* kLinkNames[] = {"current", "latest", "default", "link",
                                                 "alias", "shortcut", "previous", "stable"};
    int nd = static_cast<int>(plan_.dirs.size());
    for (int64_t k = 0; k < links; ++k) {
      // The link's own directory, uniform over all directories, the root included.
      int i = static_cast<int>(rng_.Below(nd));
      double kind = rng_.Uniform();
      std::string target;
      // 40 % to a file, 30 % to a directory, 10 % to an ancestor, 20 % dangling; a branch whose
      // condition fails passes its share to the next.
      if (kind < 0.4 && !all_files_.empty()) {  // to a file
        auto [d, f] = all_files_[rng_.Below(all_files_.size())];
        target = Join(RelativePath(i, d), plan_.dirs[d].files[f].name);
      } else if (kind < 0.7 && nd > 1) {  // to a directory
        // Index 1 to nd - 1: any directory but the root.
        target = RelativePath(i, 1 + static_cast<int>(rng_.Below(nd - 1)));
      } else if (kind < 0.8) {  // to an ancestor: a loop for whoever follows links
        // One to three levels up, never above the root: at the root the target stays empty.
        int up = std::min(plan_.dirs[i].depth, 1 + static_cast<int>(rng_.Below(3)));
        for (int u = 0; u < up; ++u) target = Join(target, "..");
      } else {  // to nothing: no directory is called "gone"
        target = std::string("gone/") + Pick(rng_, kFileWords) + ".txt";
      }
      // An empty target, from a link to its own directory or an ancestor link at the root, becomes
      // . and points at that directory.
      if (target.empty()) target = ".";
      // Only eight names, so after four colliding draws Unique appends a counter.
      std::string name = Unique(i, [this] { return std::string(Pick(rng_, kLinkNames)); });
      plan_.dirs[i].links.push_back({std::move(name), std::move(target)});
    }
  }

  // Every draw below is a statement of its own: the operands of one
  // expression may be evaluated in any order, and the tree must not depend
  // on the compiler.
  std::string DirName() {
    // 3 % odd names; otherwise a word, 10 % with a version such as -3.12 and 10 % with a second
    // word after an underscore.
    if (rng_.Chance(0.03)) return Pick(rng_, kOddNames);
    std::string name = Pick(rng_, kDirWords);
    double r = rng_.Uniform();
    if (r < 0.1) {
      uint64_t major = rng_.Below(10);
      uint64_t minor = rng_.Below(20);
      name += "-" + std::to_string(major) + "." + std::to_string(minor);
    } else if (r < 0.2) {
      name += "_";
      name += Pick(rng_, kFileWords);
    }
    return name;
  }

  std::string FileName(int style, uint64_t k) {
    std::string name;
    switch (style) {
      case 0:  // source code
        name = Pick(rng_, kFileWords);
        if (rng_.Chance(0.5)) {
          name += "_";
          name += Pick(rng_, kFileWords);
        }
        name += ".";
        name += Pick(rng_, kCodeExts);
        return name;
      case 1: {  // camera
        if (rng_.Chance(0.5)) return "IMG_" + Digits(k, 4) + ".JPG";
        uint64_t month = 1 + rng_.Below(12);
        uint64_t day = 1 + rng_.Below(28);
        return "PXL_2023" + Digits(month, 2) + Digits(day, 2) + "_" + Digits(k, 9) + ".jpg";
      }
      case 2:  // data set parts
        return "part-" + Digits(k, 5) + "-" + Hex(rng_, 8) + ".snappy.parquet";
      case 3:  // documents
        name = Pick(rng_, kDocWords);
        name += " " + std::to_string(k) + ".";
        name += Pick(rng_, kDocExts);
        return name;
      case 4:  // content hashes, as in object stores and caches
        return Hex(rng_, rng_.Chance(0.5) ? 38 : 16);
      case 5:  // rotated logs
        name = Pick(rng_, kFileWords);
        name += ".log." + std::to_string(k);
        if (rng_.Chance(0.7)) name += ".gz";
        return name;
      case 6: {  // shared libraries
        name = std::string("lib") + Pick(rng_, kFileWords);
        uint64_t major = rng_.Below(10);
        uint64_t minor = rng_.Below(30);
        // The word, the number K, then a version: libparser12.so.3.7.
        return name + std::to_string(k) + ".so." + std::to_string(major) + "." +
               std::to_string(minor);
      }
      default:  // numbered
        name = Pick(rng_, kFileWords);
        name += "-" + std::to_string(k) + ".";
        name += Pick(rng_, kAnyExts);
        return name;
    }
  }

  std::string OddName(int64_t k) {
    std::string name = Pick(rng_, kOddNames);
    name += " " + std::to_string(k) + ".";
    name += Pick(rng_, kAnyExts);
    return name;
  }

  // Log-normal around 4 KiB, some empty, and a Pareto tail of large files
  // (images, archives, videos) from 1 MiB up to 64 GiB.
  uint64_t FileSize() {
    // 3 % empty, 0.5 % from a Pareto tail starting at 1 MiB, the rest log-normal with median 4096
    // and at least one byte.
    double r = rng_.Uniform();
    double size;
    if (r < 0.03) {
      size = 0;
    } else if (r < 0.035) {
      // Tail index 0.9 reaches far; values past 64 GiB, infinity included, are clipped below.
      size = rng_.Pareto(1 << 20, 0.9);
    } else {
      size = std::max(1.0, rng_.LogNormal(4096, 2.0));
    }
    // Compared as a double before the cast, since converting a double beyond the uint64_t range is
    // undefined.
    return size >= static_cast<double>(kMaxFileSize) ? kMaxFileSize : static_cast<uint64_t>(size);
  }

  // A name that DIR does not hold yet: MAKE drawn again a few times, as a
  // crowded real folder has more varied names, then a counter appended.
  template <typename Make>
  std::string Unique(int dir, Make make) {
    auto& used = used_[dir];
    std::string name;
    // Up to four fresh draws; a failed insert leaves the set unchanged.
    for (int attempt = 0; attempt < 4; ++attempt) {
      name = make();
      if (used.insert(name).second) return name;
    }
    for (int k = 2;; ++k) {
      // The last draw gets a counter from 2: main.c becomes main.c~2, or main.c~3 if that is taken
      // too.
      std::string candidate = name + "~" + std::to_string(k);
      if (used.insert(candidate).second) return candidate;
    }
  }

  // The path from directory FROM to directory TO ("" when they are one).
  std::string RelativePath(int from, int to) const {
    int ups = 0;
    std::vector<int> down;
    // Climbs the deeper side until depths match, then both until they meet. From a/b/c to a/d: c
    // rises to b, then b and d rise to a with d kept, giving ../../d.
    while (plan_.dirs[from].depth > plan_.dirs[to].depth) {
      from = plan_.dirs[from].parent;
      ++ups;
    }
    while (plan_.dirs[to].depth > plan_.dirs[from].depth) {
      down.push_back(to);
      to = plan_.dirs[to].parent;
    }
    while (from != to) {
      from = plan_.dirs[from].parent;
      ++ups;
      down.push_back(to);
      to = plan_.dirs[to].parent;
    }
    std::string path;
    for (int u = 0; u < ups; ++u) path = Join(path, "..");
    // DOWN was filled from TO upward, so it is read backwards.
    for (auto it = down.rbegin(); it != down.rend(); ++it) path = Join(path, plan_.dirs[*it].name);
    return path;
  }

  // An empty A yields B alone, so a path from a directory to itself stays empty.
  static std::string Join(const std::string& a, const std::string& b) {
    return a.empty() ? b : a + "/" + b;
  }

  int64_t n_;
  Random rng_;
  TreePlan plan_;
  // A placeholder until Run sizes it.
  WeightTree weights_{0};
  std::vector<std::unordered_set<std::string>> used_;
  std::vector<int64_t> counts_;
  // Each file as (directory index, position in its files), in creation order.
  std::vector<std::pair<int, size_t>> all_files_;
};

}  // namespace

TreePlan MakePlan(uint64_t entries, uint64_t seed) { return Planner(entries, seed).Run(); }

uint64_t Fingerprint(const TreePlan& plan) {
  // FNV-1a 64-bit offset basis and prime, over the plan in directory order.
  uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
  auto mix = [&h](const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      h ^= static_cast<const unsigned char*>(p)[i];
      h *= 0x100000001b3ULL;
    }
  };
  // The terminating NUL is hashed too, so ab then c differs from a then bc.
  auto mix_text = [&mix](const std::string& s) { mix(s.c_str(), s.size() + 1); };
  for (const PlannedDir& d : plan.dirs) {
    // Depth and subdirs are not hashed: they follow from the parents in index order.
    mix(&d.parent, sizeof d.parent);
    mix_text(d.name);
    for (const PlannedFile& f : d.files) {
      mix_text(f.name);
      mix(&f.size, sizeof f.size);
    }
    for (const PlannedLink& l : d.links) {
      mix_text(l.name);
      mix_text(l.target);
    }
  }
  return h;
}

}  // namespace tarvex::bench
