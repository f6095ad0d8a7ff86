// Makes a workspace of 400 source files and times build_index over it.
// Driven by bench/run, which times universal-ctags on the same files.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "codebase/codebase.hpp"

namespace {

namespace fs = std::filesystem;

// The 400 files go into folders of 40, so `n / 40` names ten folders, part0 to part9.
constexpr int file_count = 400;

// Most files are in languages whose declarations the index does not know, so
// the index stays under its 400-record stop and reads every file: the most
// work it can be given for 400 files.
std::string go_file(int n) {
  // Each Go file has a package named after its number and twelve small functions with doc
  // comments.
  std::string text = "package pkg" + std::to_string(n) + "\n\nimport \"fmt\"\n\n";
  for (int i = 0; i < 12; ++i)
    text += "// Handle" + std::to_string(i) + " formats a value.\nfunc Handle" + std::to_string(i) +
            "(value int) string {\n\tresult := value * " + std::to_string(i) +
            "\n\tif result > 10 {\n\t\treturn fmt.Sprint(result)\n\t}\n\treturn \"small\"\n}\n\n";
  return text;
}

// One class per file, named after its number, with twelve fields and twelve methods that use them.
std::string java_file(int n) {
  std::string text = "package app;\n\npublic class Service" + std::to_string(n) + " {\n";
  for (int i = 0; i < 12; ++i)
    text += "    private int count" + std::to_string(i) + " = 0;\n\n    public int step" + std::to_string(i) +
            "(int value) {\n        count" + std::to_string(i) + " += value;\n        return count" +
            std::to_string(i) + " * 2;\n    }\n\n";
  return text + "}\n";
}

// The function names carry both the file number and `i`, so no two C files declare the same name.
std::string c_file(int n) {
  std::string text;
  for (int i = 0; i < 12; ++i)
    text +=
        "static int compute_" + std::to_string(n) + "_" + std::to_string(i) +
        "(int value) {\n    int total = 0;\n    for (int k = 0; k < value; ++k) total += k;\n    return total;\n}\n\n";
  return text;
}

// Six functions and one struct per file; file 36 lands in part0 as a Rust file, the path the
// completion bench asks about.
std::string rust_file(int n) {
  std::string text = "//! Module " + std::to_string(n) + "\n\n";
  for (int i = 0; i < 6; ++i)
    text += "pub fn load_" + std::to_string(i) + "(path: &str) -> usize {\n    let size = path.len();\n    size * " +
            std::to_string(i) + "\n}\n\n";
  return text + "pub struct Config" + std::to_string(n) + " {\n    pub name: String,\n}\n";
}

std::string python_file(int n) {
  std::string text = "import os\n\n\nclass Worker" + std::to_string(n) + ":\n";
  for (int i = 0; i < 6; ++i)
    text += "    def run_" + std::to_string(i) + "(self, value):\n        total = value + " + std::to_string(i) +
            "\n        return os.path.join(str(total))\n\n";
  return text;
}

std::string markdown_file(int n) {
  std::string text = "# Guide " + std::to_string(n) + "\n\n";
  for (int i = 0; i < 6; ++i)
    text += "## Step " + std::to_string(i) + "\n\nRun the command and read what it prints.\n\n";
  return text;
}

// Only the first `file_count` files are written; the return value is the process exit code.
int make_tree(const fs::path& root) {
  for (int n = 0; n < file_count; ++n) {
    fs::path dir = root / ("part" + std::to_string(n / 40));
    fs::create_directories(dir);
    std::string name = "file" + std::to_string(n);
    // The kind picks the language by `n % 40`: 0 to 11 Go, 12 to 23 Java, 24 to 35 C, 36 Rust, 37
    // Python, 38 and 39 Markdown. Over 400 files that is 120 each of Go, Java and C, 10 Rust, 10
    // Python and 20 Markdown. For example, n = 77 goes to part1 with kind 37, as file77.py.
    int kind = n % 40;
    std::pair<std::string, std::string> file = kind < 12   ? std::pair(name + ".go", go_file(n))
                                               : kind < 24 ? std::pair(name + ".java", java_file(n))
                                               : kind < 36 ? std::pair(name + ".c", c_file(n))
                                               : kind < 37 ? std::pair(name + ".rs", rust_file(n))
                                               : kind < 38 ? std::pair(name + ".py", python_file(n))
                                                           : std::pair(name + ".md", markdown_file(n));
    // Binary mode writes the newlines byte for byte, and the temporary stream is closed at the end
    // of the statement.
    std::ofstream(dir / file.first, std::ios::binary) << file.second;
  }
  return 0;
}

// `runs` must be at least 1, since the median reads `times[times.size() / 2]`.
int time_index(const fs::path& root, int runs) {
  std::vector<double> times;
  std::size_t records = 0;
  for (int run = 0; run < runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    auto index = qm::codebase::build_index(root);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // Only the last run's record count is kept, and a failed build counts as 0 records.
    records = index ? index->size() : 0;
  }
  std::sort(times.begin(), times.end());
  // For an even number of runs this takes the upper of the two middle times; with 4 runs it is
  // `times[2]`.
  std::printf("build_index %.4f s (%zu records)\n", times[times.size() / 2], records);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // "make" writes the tree once; "time" then builds the index over it as often as asked.
  if (args.size() == 2 && args[0] == "make") return make_tree(args[1]);
  if (args.size() == 3 && args[0] == "time") return time_index(args[1], std::stoi(args[2]));
  std::fprintf(stderr, "usage: qm_index_bench make DIR | time DIR RUNS\n");
  return 2;
}
