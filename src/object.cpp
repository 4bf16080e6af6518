#include "object.h"

Object::Object() = default;

Object::~Object() = default;
