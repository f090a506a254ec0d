int revision() { return 2018; }
