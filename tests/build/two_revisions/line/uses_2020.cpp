// Needs a function that only the 2020 archive defines, so the link pulls a 2020 object.
namespace gorvane {
int only_in_2020();
}

int uses_2020() { return gorvane::only_in_2020(); }
