#version 440

layout(location = 0) in vec2 vUV;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 uProjection;
    vec4 uColorMod;  // opacity and tint, applied component-wise
    vec4 uEffect;    // x > 0.5: greyscale
};

layout(binding = 1) uniform sampler2D uAtlas;

void main()
{
    vec4 c = texture(uAtlas, vUV);
    if (uEffect.x > 0.5) {
        float luma = dot(c.rgb, vec3(0.299, 0.587, 0.114));
        c.rgb = vec3(luma);
    }
    fragColor = c * uColorMod;
}
