int revision();

int main() { return revision() == 2018 ? 0 : 1; }
