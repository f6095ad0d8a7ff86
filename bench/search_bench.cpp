// Makes a workspace-like tree of 20,000 text files and times the search and
// the tree over it. Driven by bench/run, which times grep and ripgrep on the
// same tree.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "workspace/workspace.hpp"

namespace {

namespace fs = std::filesystem;

// 200 folders of 100 files make 20,000 files. The folders are grouped 20 to a `pkg` directory, so
// the tree has pkg0 to pkg9.
constexpr int folders = 200;
constexpr int files_per_folder = 100;
constexpr int planted = 30;  // fewer than the 40-hit cap, so every file is read

// The extension is picked by the file's number modulo 10.
const std::vector<std::string> extensions = {".rs", ".js",   ".ts",  ".tsx", ".md",
                                             ".py", ".json", ".txt", ".css", ".html"};
const std::vector<std::string> words = {"let",    "const",  "return", "value",  "index",  "render", "state",
                                        "config", "handle", "result", "option", "string", "vector", "module",
                                        "import", "export", "async",  "await",  "error",  "count"};

// A line is indented by 0, 2, 4 or 6 spaces and holds 3 to 12 words. The last word ends with
// ";\n".
std::string line_of(std::mt19937& random) {
  std::string line(static_cast<std::size_t>(random() % 4) * 2, ' ');
  int count = 3 + static_cast<int>(random() % 10);
  for (int i = 0; i < count; ++i) line += words[random() % words.size()] + (i + 1 < count ? " " : ";\n");
  return line;
}

int make_tree(const fs::path& root) {
  // The fixed seed makes every "make" write the same tree. Needles can repeat, so at most 30
  // distinct files get the marker line.
  std::mt19937 random(7);
  std::vector<int> needles;
  for (int i = 0; i < planted; ++i) needles.push_back(static_cast<int>(random() % (folders * files_per_folder)));
  // Sorted so that each file can be checked against the needles with `binary_search`.
  std::sort(needles.begin(), needles.end());
  for (int folder = 0; folder < folders; ++folder) {
    fs::path dir = root / ("pkg" + std::to_string(folder / 20)) / ("mod" + std::to_string(folder));
    fs::create_directories(dir);
    for (int file = 0; file < files_per_folder; ++file) {
      int number = folder * files_per_folder + file;
      std::string text;
      // Each file holds 40 to 159 lines.
      int lines = 40 + static_cast<int>(random() % 120);
      for (int line = 0; line < lines; ++line) text += line_of(random);
      if (std::binary_search(needles.begin(), needles.end(), number)) text += "  // QuillNeedle marks this file\n";
      std::ofstream(dir / ("file" + std::to_string(file) + extensions[number % extensions.size()]), std::ios::binary)
          << text;
    }
  }
  return 0;
}

template <class F>
double median_seconds(int runs, F work) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

int time_search(const fs::path& root, const std::string& query, int runs) {
  std::size_t hits = 0;
  // Only the last run's hit count is kept; a failed search counts 0 hits.
  double search = median_seconds(runs, [&] {
    auto found = qm::workspace::search_files(root, query);
    hits = found ? found->size() : 0;
  });
  std::size_t files = 0;
  double tree = median_seconds(runs, [&] {
    auto nodes = qm::workspace::list_tree(root);
    // The files are counted by flattening the returned tree.
    files = nodes ? qm::workspace::flatten_files(*nodes).size() : 0;
  });
  std::printf("search_files %.4f s (%zu hits)\nlist_tree %.4f s (%zu files listed)\n", search, hits, tree, files);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "make") return make_tree(args[1]);
  // "time" takes the query as given, so the caller can search for the planted marker or any other
  // text.
  if (args.size() == 4 && args[0] == "time") return time_search(args[1], args[2], std::stoi(args[3]));
  std::fprintf(stderr, "usage: qm_search_bench make DIR | time DIR QUERY RUNS\n");
  return 2;
}
