// LinkFiles: a temporary directory holding what the runtime provisions for
// bucketlink (the store's address file, the grant file and the secret
// files), for the tests of the server and of the program.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace orvel::bucketlink::testing {

class LinkFiles {
 public:
  LinkFiles() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bucketlink-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    dir_ = pattern;
    std::filesystem::create_directory(linksDir());
  }
  ~LinkFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  LinkFiles(const LinkFiles&) = delete;
  LinkFiles& operator=(const LinkFiles&) = delete;

  std::string dir() const { return dir_; }
  std::string configPath() const { return dir_ + "/store.json"; }
  std::string linksDir() const { return dir_ + "/links"; }
  std::string receives() const { return dir_ + "/receives.json"; }
  std::string secretFile(const std::string& bucket) const { return linksDir() + "/" + bucket + ".secret"; }

  static void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) ADD_FAILURE() << "cannot write " << path;
  }
  void WriteConfig(const std::string& text) const { WriteFile(configPath(), text); }
  void WriteGrants(const std::string& text) const { WriteFile(receives(), text); }
  void WriteSecret(const std::string& bucket, const std::string& text) const { WriteFile(secretFile(bucket), text); }

 private:
  std::string dir_;
};

}  // namespace orvel::bucketlink::testing
