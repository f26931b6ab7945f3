#version 440

layout(location = 0) in vec2 vLocal;  // position relative to the item's centre, pixels

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 uProjection;
    vec4 uColor;
    vec4 uParams;  // x, y: half size; z: half thickness of the ring
};

void main()
{
    vec2 e = abs(vLocal) - uParams.xy;
    float b = length(max(e, 0.0)) + min(max(e.x, e.y), 0.0);
    float dist = abs(b) - uParams.z;
    float aa = max(fwidth(dist), 0.0001);
    float band = 1.0 - smoothstep(-aa, aa, dist);
    fragColor = vec4(uColor.rgb, uColor.a * band);
}
