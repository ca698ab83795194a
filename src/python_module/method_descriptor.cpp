// Instance methods as proper method descriptors.
//
// pybind11 stores a method as an instancemethod around a builtin function
// whose __self__ is the capsule of its function record. inspect takes that
// __self__ for a bound receiver and drops the "$self" of the text signature,
// so signatures come out one parameter short. This descriptor wraps the
// builtin function, forwards its name, docstring and text signature, has no
// __self__, binds like a method and calls the function directly (vectorcall,
// with the method-descriptor flag so that obj.method(...) makes no bound
// method at all).
#include "python_module/bindings.hpp"

// After Python.h, which it needs.
#include <structmember.h>

namespace zelvan_orvale::python {
namespace {

namespace py = pybind11;

struct MethodDescriptor {
  PyObject_HEAD
  PyObject* function;
  vectorcallfunc vectorcall;
};

MethodDescriptor* as_descriptor(PyObject* self) { return reinterpret_cast<MethodDescriptor*>(self); }

PyObject* call(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  return PyObject_Vectorcall(as_descriptor(self)->function, args, nargsf, kwnames);
}

PyObject* bind(PyObject* self, PyObject* instance, PyObject* /*owner*/) {
  if (instance == nullptr || instance == Py_None) return Py_NewRef(self);
  return PyMethod_New(self, instance);
}

PyObject* forwarded(PyObject* self, void* attribute) {
  return PyObject_GetAttrString(as_descriptor(self)->function, static_cast<const char*>(attribute));
}

void deallocate(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  Py_XDECREF(as_descriptor(self)->function);
  type->tp_free(self);
  Py_DECREF(type);
}

char kDocName[] = "__doc__";
char kTextSignatureName[] = "__text_signature__";
char kNameName[] = "__name__";
char kQualnameName[] = "__qualname__";
char kVectorcallOffsetName[] = "__vectorcalloffset__";

PyGetSetDef kGetSet[] = {
    {kDocName, forwarded, nullptr, nullptr, kDocName},
    {kTextSignatureName, forwarded, nullptr, nullptr, kTextSignatureName},
    {kNameName, forwarded, nullptr, nullptr, kNameName},
    {kQualnameName, forwarded, nullptr, nullptr, kQualnameName},
    {},
};

PyMemberDef kMembers[] = {
    {kVectorcallOffsetName, T_PYSSIZET, offsetof(MethodDescriptor, vectorcall), READONLY, nullptr},
    {},
};

PyType_Slot kSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(deallocate)},
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(bind)},
    {Py_tp_getset, kGetSet},
    {Py_tp_members, kMembers},
    {0, nullptr},
};

PyType_Spec kSpec = {
    "zelvan_orvale.method",
    sizeof(MethodDescriptor),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    kSlots,
};

py::object wrap(PyTypeObject* type, py::handle function) {
  auto* descriptor = PyObject_New(MethodDescriptor, type);
  if (descriptor == nullptr) throw py::error_already_set();
  descriptor->function = py::reinterpret_borrow<py::object>(function).release().ptr();
  descriptor->vectorcall = call;
  return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(descriptor));
}

}  // namespace

void use_method_descriptors(py::handle cls) {
  static PyTypeObject* type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&kSpec));
  if (type == nullptr) throw py::error_already_set();
  py::handle instance_method_type = reinterpret_cast<PyObject*>(&PyInstanceMethod_Type);
  py::dict methods;
  // A class's __dict__ is a read-only proxy; iterate over a copy.
  for (auto [name, value] : py::dict(cls.attr("__dict__"))) {
    if (py::isinstance(value, instance_method_type)) methods[name] = wrap(type, value.attr("__func__"));
  }
  for (auto [name, descriptor] : methods) py::setattr(cls, name, descriptor);
}

}  // namespace zelvan_orvale::python
