/*
 * Exits with 0 only if the linked revision() returns 2018.
 */
namespace gorvane {
int revision();
}

int main() { return gorvane::revision() == 2018 ? 0 : 1; }
