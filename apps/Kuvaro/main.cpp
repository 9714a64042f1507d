#include <cstdio>

int main()
{
    std::fputs("Kuvaro: this program is not part of this build\n", stderr);
    return 1;
}
