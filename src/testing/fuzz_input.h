// The fuzz targets' input as a file: the readers under test read files.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace keytimer::testing {

// Writes the input to a temporary file of this process (made once, removed
// when the process ends) and returns its path.
inline const std::string& fuzz_input_file(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    char name[] = "/tmp/keytimer_fuzz.XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    static std::string made = name;
    std::atexit([] { std::remove(made.c_str()); });
    return made;
  }();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  return path;
}

}  // namespace keytimer::testing
