// The start-up bound: a C++ program that reads one line and answers it with
// a fixed line, as small as a module's first answer can be.
#include <iostream>
#include <string>

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << R"({"id":1,"jsonrpc":"2.0","result":{}})" << '\n' << std::flush;
  }
  return 0;
}
