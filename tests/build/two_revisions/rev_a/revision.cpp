namespace gorvane {
int revision() { return 2018; }
} // namespace gorvane
