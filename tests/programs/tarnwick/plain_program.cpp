// An ordinary program with no archive in it: the lister, given a copy of it
// named as a program, refuses it. Built static, so that the whole C and C++
// runtime lies in the one file.
#include <cctype>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        for (char& c : word) c = char(std::toupper(static_cast<unsigned char>(c)));
        std::printf("%s\n", word.c_str());
    }
    return 0;
}
