#include <cstdio>

int main()
{
    std::fputs("Sarnex: this program is not part of this build\n", stderr);
    return 1;
}
