#include "report/test_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace strings::testing {

namespace {

[[noreturn]] void Die(const std::string& what) {
  std::perror(what.c_str());
  std::abort();
}

}  // namespace

TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/3do-strings-test.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) Die("mkdtemp");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Read-only subfolders made by a test must not keep their contents alive.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void TempFolder::Write(std::string_view name, std::string_view bytes) const {
  std::ofstream out(*this / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.good()) Die("write " + (*this / name));
}

std::string TempFolder::Read(std::string_view name) const {
  std::ifstream in(*this / name, std::ios::binary);
  if (!in.good()) {
    ADD_FAILURE() << "cannot read " << (*this / name);
    return {};
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool TempFolder::Exists(std::string_view name) const {
  struct stat st;
  return ::lstat((*this / name).c_str(), &st) == 0;
}

void TempFolder::MakeFolder(std::string_view name) const {
  if (::mkdir((*this / name).c_str(), 0777) != 0) Die("mkdir " + (*this / name));
}

void TempFolder::MakeLink(std::string_view name, std::string_view target) const {
  if (::symlink(std::string(target).c_str(), (*this / name).c_str()) != 0) {
    Die("symlink " + (*this / name));
  }
}

void TempFolder::MakeFifo(std::string_view name) const {
  if (::mkfifo((*this / name).c_str(), 0666) != 0) Die("mkfifo " + (*this / name));
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::string& path) {
  previous_ = std::filesystem::current_path().string();
  if (::chdir(path.c_str()) != 0) Die("chdir " + path);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
  if (::chdir(previous_.c_str()) != 0) Die("chdir " + previous_);
}

}  // namespace strings::testing
