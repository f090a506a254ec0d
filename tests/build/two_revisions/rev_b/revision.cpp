int revision() { return 2020; }
