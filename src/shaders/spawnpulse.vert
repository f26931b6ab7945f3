#version 440

layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aLocal;

layout(location = 0) out vec2 vLocal;

layout(std140, binding = 0) uniform buf {
    mat4 uProjection;
    vec4 uColor;
    vec4 uParams;
};

void main()
{
    vLocal = aLocal;
    gl_Position = uProjection * vec4(aPos, 0.0, 1.0);
}
