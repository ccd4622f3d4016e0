#pragma once
// Drawing code of the window's libraries (Qt's image fill) may return with the upper
// halves of the AVX registers in use. Every later SSE instruction of the numeric code
// then waits for the previous content of its register, and a fit after a drawing runs many
// times slower. Called before the heavy arithmetic; does nothing on
// processors without AVX.
void clearUpperVectorState();
