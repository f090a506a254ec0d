// A 2020 line's code, as an exporter core or plug-in would hold it.
namespace gorvane {
int revision();
}

extern "C" int line_revision() { return gorvane::revision(); }
