// The value nodes of every type a model table may name, built here once
// rather than in each model's source.

#include "models/ModelClasses.h"

namespace Models
{
template <class T> CValueNode<T>::CValueNode(DataSystem::ValueDescriptorFor<T>* descriptor, DataSystem::IStore* store)
    : DataSystem::CSingleItemIndexer<DataSystem::ValueItem<T>>(descriptor, store)
{
}

template <class T> CValueNode<T>::~CValueNode() = default;

template class CValueNode<TypeOfKind<ValueKind::kInt>::Type>;
template class CValueNode<TypeOfKind<ValueKind::kUnsignedInt>::Type>;
template class CValueNode<TypeOfKind<ValueKind::kUnsignedLong>::Type>;
template class CValueNode<TypeOfKind<ValueKind::kUnsigned64>::Type>;
template class CValueNode<TypeOfKind<ValueKind::kFloat>::Type>;
template class CValueNode<TypeOfKind<ValueKind::kBool>::Type>;
template class CValueNode<TypeOfKind<ValueKind::kWideString>::Type>;
template class CValueNode<TypeOfKind<ValueKind::kGuid>::Type>;
template class CValueNode<TypeOfKind<ValueKind::kBlob>::Type>;
} // namespace Models
