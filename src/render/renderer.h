// The renderer interface: a table of operations the main loop calls, each
// implemented by the OpenGL and the software renderer.
#pragma once
