// The shared library that carries every platform layer; its code comes from the layers themselves.
