// The arrays of every element type the API hands out, made inside the stand-in's library so that
// their storage is allocated and freed by the host's own code.

#include "corwind/corwind_dag.h"
#include "corwind/corwind_types.h"

template <class T> CorwindArray<T>::CorwindArray() = default;
template <class T> CorwindArray<T>::CorwindArray(const CorwindArray &other) = default;
template <class T> CorwindArray<T> &CorwindArray<T>::operator=(const CorwindArray &other) = default;
template <class T> CorwindArray<T>::~CorwindArray() = default;
template <class T> void CorwindArray<T>::append(const T &v) { _items.push_back(v); }
template <class T> void CorwindArray<T>::set_length(unsigned n) { _items.resize(n); }
template <class T> void CorwindArray<T>::clear() { _items.clear(); }

template class CorwindArray<int>;
template class CorwindArray<float>;
template class CorwindArray<CorwindPoint>;
template class CorwindArray<CorwindFloatVector>;
template class CorwindArray<CorwindColor>;
template class CorwindArray<CorwindObject>;
template class CorwindArray<CorwindString>;
template class CorwindArray<CorwindDagPath>;
template class CorwindArray<CorwindPlug>;
