#pragma once
// Keeps memory that the program frees for its next frame instead of handing it back to
// the system at once. Each frame allocates and frees the same few arrays; glibc's
// allocator otherwise shrinks and regrows its heap for every frame, and each shrink
// flushes the address translations of every core (a third of the time of a small frame's
// processing on a virtual machine). The peak stays what it was. Call once, early in main.
void keepFreedMemoryForReuse();
