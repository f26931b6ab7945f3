#version 440

layout(location = 0) in vec2 vUV;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 uProjection;
    vec4 uColor;        // background, straight alpha
    vec4 uRect;         // x, y: half size; z: corner radius (scene units)
    vec4 uBorderColor;
    vec4 uHighlight;    // x: edge or corner type, y: strength, z: whiteness
};

void main()
{
    vec2 halfSize = uRect.xy;
    vec2 p = (vUV - 0.5) * 2.0 * halfSize;
    float r = min(uRect.z, min(halfSize.x, halfSize.y));

    // Signed distance to the rounded rectangle, negative inside.
    vec2 q = abs(p) - halfSize + r;
    float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
    // Derivatives are taken outside any branch so every fragment has them.
    float aa = fwidth(d);
    float shape = 1.0 - smoothstep(-aa, aa, d);

    float left = -halfSize.x + r;
    float right = halfSize.x - r;
    float top = -halfSize.y + r;
    float bottom = halfSize.y - r;
    float f = 15.0 * aa;
    float sLeft = 1.0 - smoothstep(left - f, left + f, p.x);
    float sRight = smoothstep(right - f, right + f, p.x);
    float sTop = 1.0 - smoothstep(top - f, top + f, p.y);
    float sBottom = smoothstep(bottom - f, bottom + f, p.y);
    float midX = (1.0 - sLeft) * (1.0 - sRight);
    float midY = (1.0 - sTop) * (1.0 - sBottom);

    float type = uHighlight.x;
    float mask = 0.0;
    if (type > 0.5) {
        if (abs(type - 1.0) < 0.5)
            mask = p.y <= 0.0 ? midX : 0.0;
        else if (abs(type - 2.0) < 0.5)
            mask = p.y >= 0.0 ? midX : 0.0;
        else if (abs(type - 3.0) < 0.5)
            mask = p.x <= 0.0 ? midY : 0.0;
        else if (abs(type - 4.0) < 0.5)
            mask = p.x >= 0.0 ? midY : 0.0;
        else if (abs(type - 5.0) < 0.5)
            mask = sTop * sLeft;
        else if (abs(type - 6.0) < 0.5)
            mask = sTop * sRight;
        else if (abs(type - 7.0) < 0.5)
            mask = sBottom * sLeft;
        else if (abs(type - 8.0) < 0.5)
            mask = sBottom * sRight;
        mask = clamp(mask, 0.0, 1.0);
    }

    float border = smoothstep(-1.5 * aa, -0.5 * aa, d) * shape;
    float highlight = (1.0 - smoothstep(1.5, 2.5, abs(d) / max(aa, 0.001))) * mask * uHighlight.y;
    vec3 highlightColor = mix(vec3(0.35, 0.75, 1.0), vec3(1.0), uHighlight.z);

    vec3 color = uColor.rgb;
    float alpha = shape * uColor.a;
    color = mix(color, uBorderColor.rgb, border);
    alpha = max(alpha, border * uBorderColor.a);
    color = mix(color, highlightColor, highlight);
    alpha = max(alpha, highlight);
    fragColor = vec4(color, alpha);
}
