// Licence CSV column search: the time to find three columns at the end of a header row of
// 1,000 to 64,000 columns, as the licence readers do for every record. The time per search must
// grow with the header's length, not with its square.
//
//   bench_csv_bench [searches]     (default 200)
#include "bench/bench_clock.h"
#include "support/textfields.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    const int searches = argc > 1 ? std::atoi(argv[1]) : 200;
    std::printf("%-10s %14s %16s\n", "columns", "us per search", "ns per column");
    for (int columns = 1000; columns <= 64000; columns *= 2) {
        std::string header, data;
        for (int i = 1; i <= columns; ++i) {
            header += "c" + std::to_string(i) + ",";
            data += std::to_string(i) + ",";
        }
        header += "ProductKey,Device Secret,Device Name";
        data += "pk,secret,name";
        size_t found = 0;
        const double start = WallSeconds();
        for (int n = 0; n < searches; ++n)
            for (const char* column : {"ProductKey", "Device Secret", "Device Name"})
                found += GetCsvValue(data, header, column, ",").size();
        const double perSearch = (WallSeconds() - start) / (searches * 3.0);
        std::printf("%-10d %14.1f %16.2f%s\n", columns, perSearch * 1e6, perSearch * 1e9 / columns,
                    found == static_cast<size_t>(searches) * 12 ? "" : "  (wrong values)");
    }
    return 0;
}
